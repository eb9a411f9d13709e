/*
 * Checks how input devices turn keys and joystick axes into per-frame counters, how those counters
 * pack into a 16-bit word and back, and how a cluster merges several devices. The device tests set
 * raw values in a FakeInput, call Update once per simulated frame and read the counters through
 * GetState. A button counts the frames it is held, a direction does the same with a sign for its
 * side, and b0r or xr shows the final count for the one frame of release. The cluster tests skip
 * raw input: they write each member's state directly, then merge with Poll or Update.
 */
#include "platform/input/InputDevice.h"
#include "FakeInput.h"
#include "platform/input/InputDeviceCluster.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace VL4 {
namespace {

using port::input::DIK_LEFT;
using port::input::DIK_RIGHT;
using port::input::DIK_Z;
using testing::FakeInput;

// Device -1 selects the keyboard, and each control then holds an index into FakeInput::keys. Only
// b0 gets a key; b1 to b11 keep the default -1, which leaves them unassigned.
INPUTDEVICEASSIGN KeyboardAssign() {
    INPUTDEVICEASSIGN assign;
    assign.device = -1;
    assign.up = 200;
    assign.down = 208;
    assign.left = DIK_LEFT;
    assign.right = DIK_RIGHT;
    assign.b0 = DIK_Z;
    return assign;
}

// Device 0 and up selects a joystick, and the controls then hold joystick codes instead of key
// indices. Button k is simply code k, so b11 follows buttons[11].
INPUTDEVICEASSIGN JoystickAssign(int device) {
    INPUTDEVICEASSIGN assign;
    assign.device = device;
    assign.up = 516;
    assign.down = 513;
    assign.left = 515;
    assign.right = 512;
    assign.analog_x = 256;
    assign.analog_y = 257;
    assign.rotate_x = 259;
    assign.rotate_y = 260;
    for (int k = 0; k < 12; ++k)
        assign.*AssignButtons[k] = k;
    return assign;
}

class InputDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        input = std::make_shared<FakeInput>();
        // Joysticks 0 and 1 exist, so 2 is the first number that is missing.
        input->joysticks.resize(2);
    }
    std::shared_ptr<FakeInput> input;
};

TEST_F(InputDeviceTest, NewDeviceState) {
    InputDevice device;
    const INPUTDEVICEASSIGN& assign = device.GetDeviceAssign();
    EXPECT_EQ(assign.device, 0);
    EXPECT_EQ(assign.b11, 0);
    EXPECT_EQ(device.GetState()->x, 0);
    device.Update(); // no reader yet: nothing happens
    EXPECT_EQ(device.GetState()->x, 0);

    // A default-constructed assignment differs from the one a new device holds: device is -2 and
    // the controls are -1, not 0. That is why the helpers need to set only the controls they use.
    const INPUTDEVICEASSIGN defaults;
    EXPECT_EQ(defaults.device, -2);
    EXPECT_EQ(defaults.up, -1);
    EXPECT_EQ(defaults.b11, -1);
}

TEST_F(InputDeviceTest, HoldAndReleaseSequences) {
    InputDevice device;
    // Passed as a plain pointer here; the fixture's shared_ptr keeps the input alive until the
    // test ends.
    device.SetInput(input.get());
    const INPUTDEVICEASSIGN assign = KeyboardAssign();
    device.SetDeviceAssign(&assign);
    const INPUTDEVICESTATE& s = *device.GetState();

    // Each step: left, right, Z held; then x, xr, b0, b0r.
    struct Step {
        bool left, right, z;
        int x, xr, b0, b0r;
    };
    // Rows run on from each other, so each expects the counters left by the row before. Right held
    // for three frames gives x = 1, 2, 3, and letting go gives x = 0 with xr = 3 for a single
    // frame. With both keys down left wins. Going straight from left to right restarts x at 1
    // without a release, while a true release from x = -1 gives xr = -1, sign included.
    const Step steps[] = {
        {false, true, true, 1, 0, 1, 0},   {false, true, true, 2, 0, 2, 0},
        {false, true, false, 3, 0, 0, 2},  {false, false, false, 0, 3, 0, 0},
        {false, false, false, 0, 0, 0, 0}, {true, true, true, -1, 0, 1, 0},
        {true, false, true, -2, 0, 2, 0},  {false, true, true, 1, 0, 3, 0},
        {true, false, false, -1, 0, 0, 3}, {false, false, false, 0, -1, 0, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        input->keys[DIK_LEFT] = step.left;
        input->keys[DIK_RIGHT] = step.right;
        input->keys[DIK_Z] = step.z;
        device.Update();
        SCOPED_TRACE(n++);
        EXPECT_EQ(s.x, step.x);
        EXPECT_EQ(s.xr, step.xr);
        EXPECT_EQ(s.b0, step.b0);
        EXPECT_EQ(s.b0r, step.b0r);
        EXPECT_EQ(s.ax, step.left ? -1.0f : (step.right ? 1.0f : 0.0f));
        EXPECT_EQ(s.b1, 0); // unassigned buttons never move
    }
}

TEST_F(InputDeviceTest, WaitButtonUpHoldsUntilReleasedAndPressedAgain) {
    InputDevice device;
    device.SetInput(input);
    const INPUTDEVICEASSIGN assign = KeyboardAssign();
    device.SetDeviceAssign(&assign);
    const INPUTDEVICESTATE& s = *device.GetState();
    input->keys[DIK_Z] = true;
    input->keys[DIK_RIGHT] = true;
    for (int i = 0; i < 5; ++i)
        device.Update();
    ASSERT_EQ(s.b0, 5);

    // The wait ends the press at once: the count 5 moves to b0r and b0 drops to INT_MIN. Buttons
    // that were not held, such as b1, are put into the same waiting state.
    device.WaitButtonUp();
    EXPECT_EQ(s.b0r, 5);
    EXPECT_EQ(s.b0, INT_MIN);
    EXPECT_EQ(s.b1, INT_MIN);
    EXPECT_EQ(s.x, 5); // directions are not affected
    device.Update();
    // While the key stays down the count climbs from INT_MIN, so it remains negative for some two
    // billion updates and a test for b0 > 0 does not see a press.
    EXPECT_LT(s.b0, 0);
    EXPECT_EQ(s.b0r, 0);
    input->keys[DIK_Z] = false;
    device.Update();
    EXPECT_EQ(s.b0, 0);
    // The release copies the negative count into b0r, so a test for b0r > 0 does not see this
    // release either. From b0 = 0 the next press counts from 1 as usual.
    EXPECT_LT(s.b0r, 0);
    input->keys[DIK_Z] = true;
    device.Update();
    EXPECT_EQ(s.b0, 1);
}

TEST_F(InputDeviceTest, KeyboardDirectionNeedsBothKeysAssigned) {
    InputDevice device;
    device.SetInput(input);
    INPUTDEVICEASSIGN assign = KeyboardAssign();
    assign.left = -1;
    device.SetDeviceAssign(&assign);
    INPUTDEVICESTATE& s = *device.GetState();
    // Values the keyboard would not give here, so that a pair left alone can be told from a pair
    // reset to zero.
    s.x = 7;
    s.xr = 2;
    s.ax = 0.5f;
    input->keys[DIK_RIGHT] = true;
    input->keys[200] = true;
    device.Update();
    EXPECT_EQ(s.x, 7);
    EXPECT_EQ(s.xr, 2);
    EXPECT_EQ(s.ax, 0.5f);
    EXPECT_EQ(s.y, -1); // the vertical pair is complete
    EXPECT_EQ(s.ay, -1.0f);
    EXPECT_EQ(s.rotate[1], 0.0f);
}

TEST_F(InputDeviceTest, JoystickReader) {
    InputDevice device;
    device.SetInput(input);
    INPUTDEVICEASSIGN assign = JoystickAssign(1);
    assign.left = -1;
    device.SetDeviceAssign(&assign);
    const INPUTDEVICESTATE& s = *device.GetState();
    JoystickState& js = input->joysticks[1];
    // Axis values are divided by 1000, so 600 becomes 0.6. The digital direction has a threshold
    // of its own: 600 is enough to count as right, while -300 moves ay but leaves y at 0.
    js.x = 600;
    js.y = -300;
    js.rx = 1000;
    js.ry = -250;
    js.buttons[11] = 1;
    device.Update();
    EXPECT_EQ(s.x, 1); // right still works with left unassigned
    EXPECT_EQ(s.y, 0);
    EXPECT_FLOAT_EQ(s.ax, 0.6f);
    EXPECT_FLOAT_EQ(s.ay, -0.3f);
    EXPECT_FLOAT_EQ(s.rotate[1], 1.0f);
    EXPECT_FLOAT_EQ(s.rotate[2], -0.25f);
    EXPECT_EQ(s.b11, 1);
    EXPECT_EQ(s.b0, 0);
    EXPECT_FLOAT_EQ(s.direction, std::atan2(-0.3f, 0.6f));
    EXPECT_FLOAT_EQ(s.power, std::sqrt(0.36f + 0.09f));
    // The raw length would be sqrt(0.36 + 1.0), about 1.17, which is why the cap shows here and
    // not in the first update.
    js.y = -1000;
    device.Update();
    EXPECT_EQ(s.y, -1);
    EXPECT_FLOAT_EQ(s.power, 1.0f); // capped
    EXPECT_EQ(device.GetLastDevice(), 1);
}

TEST_F(InputDeviceTest, MissingJoystickReadsReleased) {
    InputDevice device;
    device.SetInput(input);
    INPUTDEVICEASSIGN assign = JoystickAssign(2); // only 0 and 1 exist
    device.SetDeviceAssign(&assign);
    // Assigning a joystick that does not exist stores device -2 and zeroes the controls instead of
    // keeping the caller's values.
    EXPECT_EQ(device.GetDeviceAssign().device, -2);
    EXPECT_EQ(device.GetDeviceAssign().up, 0);
    EXPECT_EQ(device.GetDeviceAssign().b5, 0);
    EXPECT_EQ(device.GetLastDevice(), -2);
    // A stale count must not stay behind as a stuck button: an update with no device to read
    // clears it.
    device.GetState()->b3 = 9;
    device.Update();
    EXPECT_EQ(device.GetState()->b3, 0);

    // Other negative devices keep their assignment but read as nothing.
    assign.device = -5;
    device.SetDeviceAssign(&assign);
    EXPECT_EQ(device.GetDeviceAssign().device, -5);
    EXPECT_EQ(device.GetDeviceAssign().up, 516);
    device.GetState()->x = 3;
    device.Update();
    EXPECT_EQ(device.GetState()->x, 0);
}

TEST_F(InputDeviceTest, UpdateFunctionCanBeReplacedAndRestored) {
    InputDevice device;
    device.SetInput(input);
    const INPUTDEVICEASSIGN assign = KeyboardAssign();
    device.SetDeviceAssign(&assign);
    input->keys[DIK_Z] = true;
    int calls = 0;
    // The replacement stands in for the reader, so the held key leaves b0 at 0. Update still works
    // out power afterwards from the ax and ay the function wrote: sqrt(2), capped to 1.
    device.SetUpdateFunction([&](INPUTDEVICESTATE* state) {
        ++calls;
        state->ax = 1.0f;
        state->ay = 1.0f;
    });
    device.Update();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(device.GetState()->b0, 0);
    EXPECT_FLOAT_EQ(device.GetState()->power, 1.0f);
    device.ResetUpdateFunction();
    device.Update();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(device.GetState()->b0, 1);
}

TEST(InputStateWord, EncodeAndApply) {
    INPUTDEVICESTATE state;
    state.x = -3;
    state.b0 = 1;
    state.b11 = 7;
    state.b5 = INT_MIN; // waiting for release: not pressed
    state.xr = 4;       // release values do not count
    // Bits 0 to 3 are left, right, up and down, and button k is bit 4 + k. Here left gives 0x0001,
    // b0 gives 0x0010 and b11 gives 0x8000.
    EXPECT_EQ(EncodeInputState(state), 0x8011);

    INPUTDEVICESTATE zero;
    ApplyInputState(zero, 0x0012);
    EXPECT_EQ(zero.x, 1);
    EXPECT_EQ(zero.b0, 1);
    EXPECT_EQ(zero.y, 0);

    // Left and right together: left wins, as with the readers.
    INPUTDEVICESTATE both;
    both.x = 4;
    ApplyInputState(both, 0x0003);
    EXPECT_EQ(both.x, -1);
    // Moving from right to left in one step is a change of direction, not a release, so the old
    // count 4 does not appear in xr.
    EXPECT_EQ(both.xr, 0);
}

TEST(InputStateWord, ApplyingThenEncodingGivesTheWordBack) {
    std::mt19937 random(1234);
    INPUTDEVICESTATE state;
    state.ax = 0.25f;
    for (int i = 0; i < 5000; ++i) {
        // Opposite bits of one axis cannot both survive encoding: left and up win.
        uint16_t word = static_cast<uint16_t>(random());
        if (word & 1u) word &= ~2u;
        if (word & 4u) word &= ~8u;
        ApplyInputState(state, word);
        // The state is carried from word to word on purpose: the encoding must depend only on what
        // is held now, not on how long it has been held.
        ASSERT_EQ(EncodeInputState(state), word) << i;
    }
    EXPECT_EQ(state.ax, 0.25f); // analog fields untouched
}

TEST(InputStateWord, CountersMatchTheReaders) {
    // Applying the words a device recorded reproduces its counters exactly.
    auto input = std::make_shared<FakeInput>();
    InputDevice device;
    device.SetInput(input);
    INPUTDEVICEASSIGN assign;
    assign.device = -1;
    assign.up = 1;
    assign.down = 2;
    assign.left = 3;
    assign.right = 4;
    for (int k = 0; k < 12; ++k)
        assign.*AssignButtons[k] = 10 + k;
    device.SetDeviceAssign(&assign);
    std::mt19937 random(99);
    INPUTDEVICESTATE replayed;
    for (int i = 0; i < 3000; ++i) {
        // Keys 1 to 4 and 10 to 21 are assigned; flipping 5 to 9 as well must have no effect.
        for (int key = 1; key < 22; ++key)
            if (random() % 4 == 0) input->keys[key] = !input->keys[key];
        device.Update();
        // The word carries no release bits. ApplyInputState derives releases from the counts it
        // already holds, so the replayed state must see each word once, in order, and start from
        // the same zero state as the device.
        ApplyInputState(replayed, EncodeInputState(*device.GetState()));
        const INPUTDEVICESTATE& s = *device.GetState();
        ASSERT_EQ(replayed.x, s.x) << i;
        ASSERT_EQ(replayed.y, s.y) << i;
        ASSERT_EQ(replayed.xr, s.xr) << i;
        ASSERT_EQ(replayed.yr, s.yr) << i;
        for (int k = 0; k < 12; ++k) {
            ASSERT_EQ(replayed.*StateButtons[k], s.*StateButtons[k]) << i << " " << k;
            ASSERT_EQ(replayed.*StateReleases[k], s.*StateReleases[k]) << i << " " << k;
        }
    }
}

// A member whose state the test writes directly.
class Member : public InputDevice {
public:
    explicit Member(int device) {
        INPUTDEVICEASSIGN assign;
        assign.device = device;
        // Without an input system it reads nothing; the test writes its state instead.
        SetDeviceAssign(&assign);
        last = device;
    }
    // A cluster reports the last device of the member that won, so made-up numbers such as 10 and
    // 11 show which member that was.
    int GetLastDevice() override { return last; }
    int last;
};

TEST(InputDeviceCluster, MergeTable) {
    struct Case {
        const char* name;
        INPUTDEVICESTATE a, b;
        int x, xr, b0, b0r, last;
        float ax;
    };
    const auto make = [](int x, int xr, int b0, int b0r, float ax) {
        INPUTDEVICESTATE s;
        s.x = x;
        s.xr = xr;
        s.b0 = b0;
        s.b0r = b0r;
        s.ax = ax;
        return s;
    };
    // After the two states come the expected x, xr, b0, b0r, last device and ax. Directions
    // compare by size, so -5 beats 2 and keeps its sign. Only a held direction or button changes
    // the last device; releases, waiting buttons and analog values leave it at the seed's 7.
    const Case cases[] = {
        {"stronger direction wins", make(2, 0, 0, 0, 0), make(-5, 0, 0, 0, 0), -5, 0, 0, 0, 11, 0},
        {"tie keeps the earlier", make(3, 0, 0, 0, 0), make(-3, 0, 0, 0, 0), 3, 0, 0, 0, 10, 0},
        {"release shows when idle", make(0, 4, 0, 4, 0), make(0, 0, 0, 0, 0), 0, 4, 0, 4, 7, 0},
        {"release hidden by a hold", make(0, 4, 0, 4, 0), make(1, 0, 1, 0, 0), 1, 0, 1, 0, 11, 0},
        {"hold clears a release", make(0, 0, 0, 6, 0), make(0, 0, 2, 0, 0), 0, 0, 2, 0, 11, 0},
        {"later release after a hold", make(2, 0, 2, 0, 0), make(0, 9, 0, 9, 0), 2, 0, 2, 0, 10, 0},
        {"waiting buttons lose", make(0, 0, INT_MIN, 0, 0), make(0, 0, 0, 0, 0), 0, 0, 0, 0, 7, 0},
        {"stronger analog", make(0, 0, 0, 0, -0.5f), make(0, 0, 0, 0, 0.25f), 0, 0, 0, 0, 7, -0.5f},
        {"analog tie keeps the earlier", make(0, 0, 0, 0, -0.5f), make(0, 0, 0, 0, 0.5f), 0, 0, 0,
         0, 7, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Member first(10);
        Member second(11);
        *first.GetState() = c.a;
        *second.GetState() = c.b;
        // A previous winner stays the last device until another member wins.
        Member seed(7);
        // One held button is enough to make the seed win. Its b3 must be gone after the next
        // merge, which shows that a merge starts from zero and not from the previous result.
        seed.GetState()->b3 = 1;
        InputDeviceCluster primed;
        primed.AddMember(&seed);
        primed.Poll();
        ASSERT_EQ(primed.GetLastDevice(), 7);
        primed.RemoveMember(&seed);
        primed.AddMember(&first);
        primed.AddMember(&second);
        primed.Update();
        const INPUTDEVICESTATE& s = *primed.GetState();
        EXPECT_EQ(s.x, c.x);
        EXPECT_EQ(s.xr, c.xr);
        EXPECT_EQ(s.b0, c.b0);
        EXPECT_EQ(s.b0r, c.b0r);
        EXPECT_EQ(s.ax, c.ax);
        EXPECT_EQ(s.b3, 0);
        // The merge does not work out direction and power, even in the rows where ax is not zero.
        EXPECT_EQ(s.direction, 0.0f);
        EXPECT_EQ(s.power, 0.0f);
        EXPECT_EQ(primed.GetLastDevice(), c.last);
    }
}

TEST(InputDeviceCluster, WaitButtonUpReachesEveryMemberAndClearZeroes) {
    Member a(0);
    Member b(1);
    a.GetState()->b2 = 3;
    b.GetState()->b2 = 4;
    InputDeviceCluster cluster;
    EXPECT_EQ(cluster.GetLastDevice(), -2);
    cluster.AddMember(&a);
    cluster.AddMember(&b);
    cluster.WaitButtonUp();
    EXPECT_EQ(a.GetState()->b2, INT_MIN);
    EXPECT_EQ(b.GetState()->b2r, 4);
    cluster.Poll();
    cluster.GetState()->x = 5;
    cluster.Clear();
    EXPECT_EQ(cluster.GetState()->x, 0);
    cluster.RemoveMember(&a);
    EXPECT_EQ(cluster.GetMemberCount(), 1u);
    EXPECT_EQ(cluster.GetMember(0), &b);
    // An index past the last member gives null.
    EXPECT_EQ(cluster.GetMember(1), nullptr);
}

// A cluster inside itself, directly or through others, would send WaitButtonUp round for
// ever; such members are refused and the clusters stay as they were.
TEST(InputDeviceCluster, RefusesItselfAndCycles) {
    Member pad(3);
    InputDeviceCluster a, b, c;
    EXPECT_FALSE(a.AddMember(nullptr));
    EXPECT_FALSE(a.AddMember(&a));
    ASSERT_TRUE(a.AddMember(&b));
    ASSERT_TRUE(b.AddMember(&c));
    ASSERT_TRUE(c.AddMember(&pad));
    EXPECT_FALSE(b.AddMember(&a)) << "a holds b";
    EXPECT_FALSE(c.AddMember(&a)) << "a holds c through b";
    EXPECT_FALSE(c.AddMember(&c));
    EXPECT_TRUE(a.AddMember(&c)) << "the same member twice is no cycle";
    EXPECT_TRUE(b.AddMember(&pad));
    // The refused calls must not have added anything: a holds b and c, b holds c and pad, and c
    // holds pad.
    EXPECT_EQ(a.GetMemberCount(), 2u);
    EXPECT_EQ(b.GetMemberCount(), 2u);
    EXPECT_EQ(c.GetMemberCount(), 1u);

    pad.GetState()->b1 = 5;
    a.WaitButtonUp();
    EXPECT_EQ(pad.GetState()->b1, INT_MIN);
    pad.GetState()->b1 = 2;
    // Polled from the innermost cluster outwards, so each one merges members that are already up
    // to date. The pad reaches a by several routes, yet its count stays 2, because merging picks
    // the stronger value and does not add.
    c.Poll();
    b.Poll();
    a.Poll();
    EXPECT_EQ(a.GetState()->b1, 2);
    EXPECT_EQ(a.GetLastDevice(), 3);

    // Once the link that closed the cycle is gone, the other way round is allowed.
    a.RemoveMember(&b);
    a.RemoveMember(&c);
    EXPECT_TRUE(c.AddMember(&a));
}

} // namespace
} // namespace VL4
