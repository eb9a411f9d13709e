/*
 * Guards one input back end with a mutex and turns joystick records into analog and digital values
 * by key code. Before a successful Init and after Release there is no back end: Update does
 * nothing and the device queries answer false, 0, null or an empty name. Analog and Digital take
 * no lock, because they read only the record passed to them.
 */
#include "platform/input/Input.h"

namespace VL4 {

Input::Input(std::shared_ptr<port::input::InputHub> hub) : hub_(std::move(hub)) {}

Input::~Input() = default;

std::shared_ptr<IInput> CreateInput() {
    return std::make_shared<Input>();
}

std::shared_ptr<IInput> Input::SharedFromThis() {
    // Throws std::bad_weak_ptr unless a shared_ptr owns the object, as it does when CreateInput
    // made it.
    return shared_from_this();
}

bool Input::Init(void* window, void* /*instance*/) {
    std::lock_guard lock(mutex_);
    // The old back end goes first, so a failed Create leaves none at all. The new one is stored
    // only after its devices have been set up.
    backend_.reset();
    auto backend = std::make_unique<DInput8>(hub_);
    if (!backend->Create(window)) return false;
    backend->CreateKeyboard();
    backend->EnumJoysticks();
    backend->CreateMouse();
    backend_ = std::move(backend);
    return true;
}

void Input::Release() {
    std::lock_guard lock(mutex_);
    backend_.reset();
}

void Input::Update() {
    std::lock_guard lock(mutex_);
    if (backend_) backend_->Update();
}

bool Input::IsKeyDown(int code) {
    std::lock_guard lock(mutex_);
    return backend_ && backend_->IsKeyDown(code);
}

void Input::AreKeysDown(const int32_t* codes, bool* down, std::size_t count) {
    // One lock spans the whole batch, so Update cannot run between two codes. The base class's
    // loop would lock once for each code and could mix two polls.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i)
        down[i] = backend_ && backend_->IsKeyDown(codes[i]);
}

std::string Input::GetDeviceName(int index) {
    std::lock_guard lock(mutex_);
    return backend_ ? backend_->GetDeviceName(index) : std::string();
}

int Input::GetJoystickCount() {
    std::lock_guard lock(mutex_);
    return backend_ ? backend_->GetJoystickCount() : 0;
}

int Input::GetButtonCount(int index) {
    std::lock_guard lock(mutex_);
    return backend_ ? backend_->GetButtonCount(index) : 0;
}

const JoystickState* Input::GetJoystickState(int index) {
    std::lock_guard lock(mutex_);
    return backend_ ? backend_->GetJoystickState(index) : nullptr;
}

const MouseState* Input::GetMouseState(POINT* point) {
    std::lock_guard lock(mutex_);
    return backend_ ? backend_->GetMouseState(point) : nullptr;
}

float Input::GetAnalog(const JoystickState* state, int code) {
    return Analog(state, code);
}

bool Input::GetDigital(const JoystickState* state, int code) {
    return Digital(state, code);
}

float Input::Analog(const JoystickState* state, int code) {
    if (!state) return 0.0f;
    const int32_t axes[6] = {state->x, state->y, state->z, state->rx, state->ry, state->rz};
    // The factor brings -1000..1000 to -1..1. Code 257 picks axes[1], which is y, so a y of -500
    // gives -0.5.
    if (code >= KeyCode::AxisX && code <= KeyCode::AxisRz)
        return static_cast<float>(axes[code - KeyCode::AxisX]) * 0.001f;
    if (code == KeyCode::HatX) return static_cast<float>(state->hatX);
    if (code == KeyCode::HatY) return static_cast<float>(state->hatY);
    // Buttons, half-axis codes and unassigned (negative) codes have no analog value and read as
    // centred.
    return 0.0f;
}

bool Input::Digital(const JoystickState* state, int code) {
    // A negative code means unassigned and has to stop here, since it would pass the next test and
    // index before the buttons.
    if (!state || code < 0) return false;
    if (code <= KeyCode::ButtonLast) return state->buttons[code] != 0;
    // The second range names the same buttons: 770 reads buttons[2].
    if (code >= KeyCode::ButtonAltFirst && code <= KeyCode::ButtonAltLast)
        return state->buttons[code - KeyCode::ButtonAltFirst] != 0;
    // The comparisons are made on the float value and are strict: exactly 500 is centred.
    const float axes[6] = {static_cast<float>(state->x),  static_cast<float>(state->y),
                           static_cast<float>(state->z),  static_cast<float>(state->rx),
                           static_cast<float>(state->ry), static_cast<float>(state->rz)};
    // Each group of three codes is an offset into axes. Code 513 tests y above 500, and 519 tests
    // axes[3 + 1], which is ry.
    switch (code) {
    case KeyCode::XPlus:
    case KeyCode::XPlus + 1:
    case KeyCode::XPlus + 2:
        return axes[code - KeyCode::XPlus] > 500.0f;
    case KeyCode::XMinus:
    case KeyCode::XMinus + 1:
    case KeyCode::XMinus + 2:
        return axes[code - KeyCode::XMinus] < -500.0f;
    case KeyCode::RxPlus:
    case KeyCode::RxPlus + 1:
    case KeyCode::RxPlus + 2:
        return axes[3 + code - KeyCode::RxPlus] > 500.0f;
    case KeyCode::RxMinus:
    case KeyCode::RxMinus + 1:
    case KeyCode::RxMinus + 2:
        return axes[3 + code - KeyCode::RxMinus] < -500.0f;
    // The hat's two parts are tested separately, so a diagonal answers to two codes: hatX 1 with
    // hatY -1 is both up and right.
    case KeyCode::HatUp:
        return state->hatY < 0;
    case KeyCode::HatRight:
        return state->hatX > 0;
    case KeyCode::HatDown:
        return state->hatY > 0;
    case KeyCode::HatLeft:
        return state->hatX < 0;
    // Whole-axis codes (256..263) and numbers between the ranges end here and read as not pressed.
    default:
        return false;
    }
}

} // namespace VL4
