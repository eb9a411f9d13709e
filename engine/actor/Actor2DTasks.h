#pragma once
// The tasks scripts add to an actor: per-frame additions to a property, and conditional
// callbacks that call a script closure in every frame their condition holds until it returns
// true. A callback whose call fails (a script error, a closure that has gone or is not one) is
// removed after the VM reported it once, so it does not fail again every frame.
#include <cstdint>
#include <memory>

namespace Tarn {

class Actor2D;
class SqFunctionHolder;

namespace ActorTasks {

// What a threshold callback watches.
enum class Watched {
    SpeedX,
    SpeedY,
    ScalingX,
    ScalingY,
    RotationX,
    RotationY,
    RotationZ,
    ColorA,
    ColorR,
    ColorG,
    ColorB,
};

void AddSpeed(Actor2D& actor, float dvx, float dvy);
void AddScaling(Actor2D& actor, float dsx, float dsy);
void AddRotation(Actor2D& actor, float drx, float dry, float drz);
// Adds nothing when the actor has no controller or the controller has no colour. The task
// re-reads the controller's colour every frame and keeps each channel within 0..1.
void AddColor(Actor2D& actor, float da, float dr, float dg, float db);

// Calls when the watched value is >= threshold (mode true) or <= threshold (mode false); NaN
// meets neither.
void AddThreshold(Actor2D& actor, Watched watched, std::shared_ptr<SqFunctionHolder> holder,
                  float threshold, bool mode);
// A counter starting at frames, decreased every frame before the test: mode true calls while it
// is >= 0, mode false once it is < 0.
void AddCount(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder, std::int32_t frames,
              bool mode);
// The position against the group camera's rectangle grown by margin, edges inside: mode true
// calls inside, mode false outside. Without a group or camera neither holds.
void AddOnScreen(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder, float margin,
                 bool mode);

// Installs a hook that calls the holder (null empties it) as the controller's end-of-take or
// end-of-motion hook; nothing without a controller. A failing call is reported and ignored.
void SetEndTakeHook(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder);
void SetEndMotionHook(Actor2D& actor, std::shared_ptr<SqFunctionHolder> holder);

} // namespace ActorTasks

} // namespace Tarn
