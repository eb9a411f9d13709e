/*
 * Sums probe weights into eight inner sectors, eight outer sectors and a centre value. Update
 * works in the owner's frame, with x flipped by its facing, and sorts each probe by whether its
 * circle contains the owner's position. A probe that does not contain it covers a limited span of
 * sectors; one that does fills the whole inner disc. Angles become sector numbers in SectorNumber,
 * and AddSpan folds those numbers onto the arrays. Results hold until the next Update.
 */
#include "engine/actor/Sensor.h"

#include "engine/actor/Actor2D.h"

#include <cmath>

namespace Tarn {

namespace {

constexpr float kQuarterPi = 0.78539819f;
constexpr float kTwoPi = 6.2831855f;

// The sums wrap as the 32-bit arithmetic scripts were written against.
void Accumulate(std::int32_t& sum, std::int32_t weight) {
    sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                    static_cast<std::uint32_t>(weight));
}

void AccumulateAll(std::array<std::int32_t, Sensor::kSectors>& sums, std::int32_t weight) {
    for (std::int32_t& sum : sums)
        Accumulate(sum, weight);
}

} // namespace

Sensor::Sensor(HSQUIRRELVM vm) : Object(vm) {}

Sensor::~Sensor() {
    probes.clear();
}

void Sensor::Init(const std::shared_ptr<Actor2D>& actor, float centre, float ring, float reach) {
    if (!actor) return;
    owner = actor;
    centerRadius = centre;
    ringRadius = ring;
    range = reach;
}

void Sensor::Add(const std::shared_ptr<Actor2D>& actor, float offsetX, float offsetY, float radius,
                 std::int32_t weight) {
    if (!actor) return;
    probes.push_back(Probe{offsetX, offsetY, weight, radius, actor});
}

std::int32_t Sensor::GetInner(std::int32_t index) const {
    return index >= 0 && index < kSectors ? inner[std::size_t(index)] : 0;
}

std::int32_t Sensor::GetOuter(std::int32_t index) const {
    return index >= 0 && index < kSectors ? outer[std::size_t(index)] : 0;
}

// Half a sector is added so that sectors are centred on their direction, and a full turn so that
// the cast, which truncates toward zero, sees a positive value. Angle 0 gives 8.5, so 8, which
// folds to sector 0; angle -0.5 gives about 7.86, so sector 7.
std::int32_t Sensor::SectorNumber(float angle) {
    return static_cast<std::int32_t>((angle + kTwoPi + kQuarterPi * 0.5f) / kQuarterPi);
}

void Sensor::AddSpan(std::array<std::int32_t, kSectors>& sums, std::int32_t lo, std::int32_t hi,
                     std::int32_t weight) {
    // Numbers may run past a full turn: a span of 7 to 9 adds to sectors 7, 0 and 1.
    for (std::int32_t i = lo; i <= hi; ++i)
        Accumulate(sums[std::size_t(((i % kSectors) + kSectors) % kSectors)], weight);
}

void Sensor::Update() {
    // Cleared before the owner is looked up, so a sensor whose owner has gone reads as zero
    // everywhere.
    inner.fill(0);
    outer.fill(0);
    center = 0;
    const std::shared_ptr<Actor2D> self = owner.lock();
    if (!self) return;
    const float cx = self->x, cy = self->y, dir = self->direction;
    for (auto it = probes.begin(); it != probes.end();) {
        const std::shared_ptr<Actor2D> actor = it->actor.lock();
        if (!actor) {
            it = probes.erase(it);
            continue;
        }
        // The iterator moves on here because the paths below leave through continue; the reference
        // stays valid since list nodes do not move.
        const Probe& probe = *it++;
        const float px = actor->x + probe.offsetX * actor->direction;
        const float py = actor->y + probe.offsetY;
        // With direction -1, a probe 10 to the left gets dx = 10 and so lies straight ahead, in
        // sector 0.
        const float dx = (px - cx) * dir;
        const float dy = py - cy;
        const float t = dx * dx + dy * dy;
        const float r = probe.radius;
        const std::int32_t w = probe.weight;
        const float reach = range + r;
        if (t > reach * reach) continue;
        // Sector spans from angles that are not finite (a ring of 0 with the owner on the
        // probe's rim, negative radii) have no sectors: such a probe still adds everything that
        // needs no angle.
        if (t > r * r) {
            const float a = std::atan2(dy, dx);
            // Half the angle the circle fills as seen from the owner, between its two tangents.
            // The test above keeps the ratio below 1 for a positive radius. Radius 5 at distance
            // 10 gives π/6; straight ahead that spans numbers 7 to 9.
            const float h = std::asin(r / std::sqrt(t));
            if (std::isfinite(a - h) && std::isfinite(a + h)) {
                const std::int32_t lo = SectorNumber(a - h), hi = SectorNumber(a + h);
                const float outside = ringRadius + r, within = ringRadius - r;
                // A circle wholly beyond the ring radius counts as outer only, one wholly within
                // it as inner only, and one that crosses it as both.
                if (t > outside * outside) {
                    AddSpan(outer, lo, hi, w);
                } else if (within * within > t) {
                    AddSpan(inner, lo, hi, w);
                } else {
                    AddSpan(inner, lo, hi, w);
                    AddSpan(outer, lo, hi, w);
                }
            }
            const float centre = centerRadius + r;
            if (centre * centre > t) Accumulate(center, w);
            continue;
        }
        // The owner's position is inside the circle, so the probe touches the centre and every
        // inner direction.
        Accumulate(center, w);
        const float d = std::sqrt(t);
        // The circle reaches past the ring radius on all sides, even the side nearest the owner.
        if (r - d > ringRadius) {
            AccumulateAll(inner, w);
            AccumulateAll(outer, w);
        } else if (r + d > ringRadius) {
            const float a = std::atan2(dy, dx);
            // Law of cosines: the angle from the probe's direction to where its rim crosses the
            // ring. Ring 4, distance 3 and radius 5 give acos(0) = π/2, so straight ahead the
            // outer span is 6 to 10, that is sectors 6, 7, 0, 1 and 2.
            const float h =
                std::acos((ringRadius * ringRadius + t - r * r) / (2.0f * d * ringRadius));
            if (std::isfinite(a - h) && std::isfinite(a + h))
                AddSpan(outer, SectorNumber(a - h), SectorNumber(a + h), w);
            AccumulateAll(inner, w);
        } else {
            AccumulateAll(inner, w);
        }
    }
}

} // namespace Tarn
