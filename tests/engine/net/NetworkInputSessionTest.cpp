// One input session or stream against messages the test writes: the delay rule, what peers may
// write into the recorder, joining, late answers, and the cut and serving of a stream.
#include "engine/net/NetworkInputSession.h"
#include "engine/net/NetworkStreamingSession.h"
#include "platform/files/ByteOrder.h"
#include "platform/input/InputDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Tarn::NetworkInputSession;
using Tarn::NetworkStreamingSession;
using Bytes = std::vector<std::uint8_t>;
namespace EM = Tarn::EngineMessage;
using Role = NetworkInputSession::Role;

// A session whose peers' sends are kept per peer, with playback devices on its recorder.
struct Rig {
    // The link lambdas capture this, so a Rig has to stay where it was built: a copied or moved
    // one would leave them writing to the old object. Each slot's device is already playing, and a
    // recorded frame counts as played once a test calls Update on it.
    Rig(Role role, std::uint8_t players, std::uint32_t id, std::size_t peers,
        std::uint32_t delayMs = 0)
        : recorder(std::make_shared<VL4::InputRecorder>()), sent(peers) {
        for (std::uint8_t s = 0; s < players; ++s) {
            auto device = std::make_shared<VL4::InputDevice>();
            recorder->SetDevice(s, device);
            recorder->BeginPlay(s);
            devices.push_back(device);
        }
        std::vector<NetworkInputSession::Link> links;
        for (std::size_t p = 0; p < peers; ++p)
            links.push_back({[this, p](const std::uint8_t* d, std::size_t n) {
                                 sent[p].emplace_back(d, d + n);
                             },
                             [this] { return delay; }});
        delay = delayMs;
        session = std::make_shared<NetworkInputSession>(role, players, id, recorder,
                                                        std::move(links));
    }
    // Frames of `slot` as a peer sends them: the last five before `n`, and the counts.
    static EM::InputFramesFields Frames(std::uint8_t slot, std::uint32_t id,
                                        std::vector<std::uint32_t> counts,
                                        std::uint16_t base = 100) {
        // The word of frame k is base + k, so a test can tell from a word which frame it belongs
        // to. With n = 9 the words are 104 to 108 for frames 4 to 8. With n = 3 the run starts at
        // frame 0, and the count covers the first three of its five words.
        EM::InputFramesFields f;
        f.senderSlot = slot;
        f.sessionId = id;
        // at() throws for a slot without a count, and n has to be read before counts is moved from
        // below.
        const std::uint32_t n = counts.at(slot);
        for (std::uint32_t i = 0; i < 5; ++i)
            f.words[i] = static_cast<std::uint16_t>(base + (n > 5 ? n - 5 : 0) + i);
        f.counts = std::move(counts);
        return f;
    }
    std::uint32_t Count(std::uint32_t slot) { return recorder->GetFrameCount(slot); }
    std::vector<std::uint16_t> Words(std::uint32_t slot) {
        std::vector<std::uint16_t> w(Count(slot));
        recorder->GetFrames(slot, w.data(), 0, static_cast<std::uint32_t>(w.size()));
        return w;
    }

    std::shared_ptr<VL4::InputRecorder> recorder;
    std::vector<std::shared_ptr<VL4::InputDevice>> devices;
    std::vector<std::vector<Bytes>> sent;
    std::uint32_t delay = 0;
    std::shared_ptr<NetworkInputSession> session;
};

// For 50 ms half the trip is 25 ms, which rounds up to 2 frames, and 2 more make 4 waiting; for
// 150 ms it is 75 ms, so 5 frames and 7 waiting. No device is updated here, so the recorded count
// is the number waiting.
TEST(NetInputSession, LocalFramesWaitingUnplayedFollowTheRoundTrip) {
    struct Case {
        std::uint32_t ms;
        std::uint32_t frames;  // the delay in frames
        std::uint32_t waiting; // local frames recorded and not played, at most
    };
    // Half the round trip, rounded up to 16 ms frames, and two frames more.
    const Case cases[] = {{0, 0, 2}, {16, 1, 3}, {50, 2, 4}, {100, 4, 6}, {150, 5, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(NetworkInputSession::DelayFrames(c.ms), c.frames) << c.ms;
        Rig rig(Role::Server, 2, 1, 1, c.ms);
        // Twenty exchanges go well past the largest limit of 7, so the count has settled. The
        // answer after each one keeps the acknowledgement level with the recorder; without it the
        // five frame lead over a silent peer would stop the 100 and 150 ms cases short.
        for (int frame = 0; frame < 20; ++frame) {
            rig.session->Exchange();
            // The peer holds everything it was sent, and says so.
            ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {rig.Count(0), 0})));
        }
        EXPECT_EQ(rig.Count(0), c.waiting) << c.ms;
    }
}

TEST(NetInputSession, PeerThatFallsSilentHoldsTheLocalPlayerFiveFramesAhead) {
    // A 300 ms round trip gives 10 frames and 2 more, so the delay rule would allow 12. It is the
    // lead over the unacknowledged peer that stops recording at 5.
    Rig rig(Role::Server, 2, 1, 1, 300);
    for (int frame = 0; frame < 20; ++frame)
        rig.session->Exchange();
    EXPECT_EQ(rig.Count(0), NetworkInputSession::kLead);
    // It says it holds three: three more may be recorded.
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {3, 0})));
    for (int frame = 0; frame < 20; ++frame)
        rig.session->Exchange();
    EXPECT_EQ(rig.Count(0), 3 + NetworkInputSession::kLead);
    // An override releases the session from waiting for it.
    rig.session->Release(0);
    // Each exchange records a frame again after the release, 8 + 3 = 11. Three of them stay under
    // the 12 that the delay rule still allows.
    for (int frame = 0; frame < 3; ++frame)
        rig.session->Exchange();
    EXPECT_EQ(rig.Count(0), 11u);
}

TEST(NetInputSession, ExchangeSendsEachPeerTheFiveFramesAfterWhatItHolds) {
    // At 400 ms the delay rule allows 13 + 2 = 15 waiting frames, so in this test and the later
    // ones with that delay it does not get in the way of the few frames recorded.
    Rig rig(Role::Server, 2, 7, 1, 400);
    for (int frame = 0; frame < 4; ++frame)
        rig.session->Exchange();
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 7, {2, 1})));
    // Clearing drops the messages of the first four exchanges, which leaves the one sent after the
    // peer reported what it holds.
    rig.sent[0].clear();
    rig.session->Exchange();
    ASSERT_EQ(rig.sent[0].size(), 1u);
    auto f = EM::ReadInputFrames(rig.sent[0][0].data(), rig.sent[0][0].size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->senderSlot, 0);
    EXPECT_EQ(f->sessionId, 7u);
    // Five recorded, two held by the peer: it gets the last five up to 2 + 5 = 7, capped at 5.
    EXPECT_EQ(f->counts, (std::vector<std::uint32_t>{5, 1}));
}

// On a server, peer p may speak only for slot p + 1. A client's single peer is the server, which
// passes on the other players' frames and so may speak for each slot but the client's own. A
// refused message must leave both the recorder and the peer's confirmation as they were.
TEST(NetInputSession, PeersCannotWriteWhatIsNotTheirs) {
    const std::uint32_t kMax = VL4::InputRecorder::kMaxFrames;
    struct Case {
        const char* name;
        Role role;
        std::size_t peer;
        EM::InputFramesFields message;
        bool taken;
        std::vector<std::uint32_t> counts; // the recorder's counts afterwards
    };
    // The gap case is taken although nothing is recorded: a count of 40 carries frames 35 to 39
    // while the recorder stands at 0, so none of them can be appended. Peer 2 would be slot 3,
    // which three players do not have, even though the rig gives the server four links.
    const std::vector<Case> cases = {
        {"server: a child's own slot", Role::Server, 0, Rig::Frames(1, 1, {0, 3, 0}), true,
         {0, 3, 0}},
        {"server: a child speaking for the server", Role::Server, 0, Rig::Frames(0, 1, {3, 0, 0}),
         false, {0, 0, 0}},
        {"server: a child speaking for the other child", Role::Server, 0,
         Rig::Frames(2, 1, {0, 0, 3}), false, {0, 0, 0}},
        {"server: a child slot past the players", Role::Server, 2, Rig::Frames(1, 1, {0, 3, 0}),
         false, {0, 0, 0}},
        {"server: counts for fewer players", Role::Server, 0, Rig::Frames(1, 1, {0, 3}), false,
         {0, 0, 0}},
        {"server: counts for more players", Role::Server, 0, Rig::Frames(1, 1, {0, 3, 0, 0}),
         false, {0, 0, 0}},
        {"server: a count past any replay", Role::Server, 0, Rig::Frames(1, 1, {0, kMax + 1, 0}),
         false, {0, 0, 0}},
        {"server: frames after a gap", Role::Server, 0, Rig::Frames(1, 1, {0, 40, 0}), true,
         {0, 0, 0}},
        {"client: the server's slot", Role::Client, 0, Rig::Frames(0, 1, {4, 0, 0}), true,
         {4, 0, 0}},
        {"client: the other client's slot", Role::Client, 0, Rig::Frames(2, 1, {0, 0, 2}), true,
         {0, 0, 2}},
        {"client: its own slot", Role::Client, 0, Rig::Frames(1, 1, {0, 3, 0}), false, {0, 0, 0}},
        {"client: a second peer", Role::Client, 1, Rig::Frames(0, 1, {4, 0, 0}), false,
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A server has its id from the start. A client begins with id 0 and gets slot 1 and id 1
        // from the announcement, which is what the client rows of the table count on.
        Rig rig(c.role, 3, c.role == Role::Server ? 1 : 0, c.role == Role::Server ? 4 : 1);
        if (c.role == Role::Client) {
            ASSERT_TRUE(rig.session->Join({3, 1, 1}));
        }
        EXPECT_EQ(rig.session->Receive(c.peer, c.message), c.taken) << c.name;
        for (std::uint32_t s = 0; s < 3; ++s)
            EXPECT_EQ(rig.Count(s), c.counts[s]) << c.name << " slot " << s;
        EXPECT_EQ(rig.session->Confirmed(c.peer), c.taken) << c.name;
    }
}

TEST(NetInputSession, AcknowledgementsOnlyGrowAndNeverPassWhatWasRecorded) {
    // Four frames are recorded, so a claim of 1000 is cut to 4, and a later claim of 2, as from an
    // old message arriving late, does not take it back. The exchange picks the frames to send from
    // this value, so one above the recorded count would skip frames the peer still lacks.
    Rig rig(Role::Server, 2, 1, 1, 400);
    for (int frame = 0; frame < 4; ++frame)
        rig.session->Exchange();
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {1000, 0})));
    EXPECT_EQ(rig.session->Acknowledged(0), 4u);
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {2, 0})));
    EXPECT_EQ(rig.session->Acknowledged(0), 4u);
}

TEST(NetInputSession, WordsArriveOnceInOrderWhateverOrderTheMessagesCameIn) {
    // Each message carries its last five frames. 3 gives frames 0 to 2; 9 carries 4 to 8 and adds
    // nothing, because frame 3 is missing; 2 is old; 5 adds 3 and 4; 8 adds 5 to 7; 10 adds 8 and
    // 9, and its repeat nothing; 4 is old; 13 adds 10 to 12.
    Rig rig(Role::Server, 2, 1, 1);
    for (std::uint32_t n : {3u, 9u, 2u, 5u, 8u, 10u, 10u, 4u, 13u})
        rig.session->Receive(0, Rig::Frames(1, 1, {0, n}));
    std::vector<std::uint16_t> expected;
    for (std::uint16_t i = 0; i < 13; ++i)
        expected.push_back(static_cast<std::uint16_t>(100 + i));
    EXPECT_EQ(rig.Words(1), expected);
}

TEST(NetInputSession, ClientJoinsOnlyAPlausibleAnnouncementAndOnlyOnce) {
    struct Case {
        const char* name;
        EM::SessionAnnouncementFields f;
        bool joined;
    };
    // The fields are the players, the receiver's slot and the session id. The slot is checked
    // against the client's own count of three, so {2, 2, 9} is accepted although slot 2 would not
    // fit the two players announced. Id 0 marks a client that has not joined and cannot name a
    // session.
    const Case cases[] = {
        {"slot 1 of 3", {3, 1, 9}, true},
        {"slot 2 of 3", {3, 2, 9}, true},
        {"the announced count is not used", {2, 2, 9}, true},
        {"id 0", {3, 1, 0}, false},
        {"the server's slot", {3, 0, 9}, false},
        {"a slot past the players", {3, 3, 9}, false},
        {"a slot far past the players", {3, 255, 9}, false},
    };
    for (const Case& c : cases) {
        Rig rig(Role::Client, 3, 0, 1);
        EXPECT_EQ(rig.session->Join(c.f), c.joined) << c.name;
        EXPECT_EQ(rig.session->GetId(), c.joined ? c.f.sessionId : 0u) << c.name;
        EXPECT_EQ(rig.session->GetLocalSlot(), c.joined ? c.f.receiverSlot : 0) << c.name;
        // Once joined, another announcement changes nothing.
        if (c.joined) {
            EXPECT_FALSE(rig.session->Join({3, 1, 77})) << c.name;
        }
    }
    // A server has its own id and slot 0 from construction, so even a well formed announcement is
    // refused.
    Rig server(Role::Server, 2, 1, 1);
    EXPECT_FALSE(server.session->Join({2, 1, 5}));
}

TEST(NetInputSession, ServerAnnouncesToEveryPlayerUntilEachConfirmsWhateverItsChildSlots) {
    // Four child slots, three players: two peers, and the other slots are never waited for.
    Rig rig(Role::Server, 3, 4, 4);
    EXPECT_EQ(rig.session->GetPeerCount(), 2u);
    // Announce sends to each peer that has not confirmed yet and returns whether all had, so it
    // can be called again until it is true. The first call is false although both messages went
    // out.
    EXPECT_FALSE(rig.session->Announce());
    for (std::size_t p = 0; p < 2; ++p) {
        ASSERT_EQ(rig.sent[p].size(), 1u);
        auto f = EM::ReadSessionAnnouncement(rig.sent[p][0].data(), rig.sent[p][0].size());
        ASSERT_TRUE(f);
        EXPECT_EQ(f->players, 3);
        EXPECT_EQ(f->receiverSlot, p + 1);
        EXPECT_EQ(f->sessionId, 4u);
    }
    // Frames with all counts at 0 are enough to confirm, so a peer can do so before it has
    // recorded any input.
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 4, {0, 0, 0})));
    EXPECT_FALSE(rig.session->Announce());
    EXPECT_EQ(rig.sent[0].size(), 1u); // the confirmed peer is not asked again
    EXPECT_EQ(rig.sent[1].size(), 2u);
    ASSERT_TRUE(rig.session->Receive(1, Rig::Frames(2, 4, {0, 0, 0})));
    EXPECT_TRUE(rig.session->Announce());
}

TEST(NetInputSession, ServerPassesEachClientTheOtherPlayersFrames) {
    // Slot 2's frames came in through peer 1, so they go on to peer 0 and are not echoed to their
    // sender. Slot 1 has no frames yet, so nothing is sent for it. The exchange records the
    // server's own first frame, hence its count of 1.
    Rig rig(Role::Server, 3, 1, 2, 400);
    ASSERT_TRUE(rig.session->Receive(1, Rig::Frames(2, 1, {0, 0, 4})));
    rig.session->Exchange();
    // Peer 0 (slot 1) gets the server's frame and slot 2's four; peer 1 only the server's.
    std::vector<std::pair<int, std::uint32_t>> toFirst, toSecond; // sender slot, its count
    for (const Bytes& m : rig.sent[0]) {
        auto f = EM::ReadInputFrames(m.data(), m.size());
        ASSERT_TRUE(f);
        toFirst.push_back({f->senderSlot, f->counts[f->senderSlot]});
    }
    for (const Bytes& m : rig.sent[1]) {
        auto f = EM::ReadInputFrames(m.data(), m.size());
        ASSERT_TRUE(f);
        toSecond.push_back({f->senderSlot, f->counts[f->senderSlot]});
    }
    EXPECT_EQ(toFirst, (std::vector<std::pair<int, std::uint32_t>>{{0, 1}, {2, 4}}));
    EXPECT_EQ(toSecond, (std::vector<std::pair<int, std::uint32_t>>{{0, 1}}));
}

TEST(NetInputSession, DroppedPlayerKeepsPaceOnNeutralInputAndIsNoLongerWaitedFor) {
    Rig rig(Role::Server, 3, 1, 2, 400);
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {0, 5, 0})));
    ASSERT_TRUE(rig.session->Receive(1, Rig::Frames(2, 1, {0, 0, 2})));
    // Nothing is acknowledged, so five exchanges bring the server to its lead of 5. Drop takes a
    // player slot, while Receive and Release take a peer index: Drop(2) ends the player behind
    // peer 1. Slot 0 is the server itself and slot 3 is past the players, so both are refused.
    for (int frame = 0; frame < 5; ++frame)
        rig.session->Exchange();
    EXPECT_FALSE(rig.session->Drop(0));
    EXPECT_FALSE(rig.session->Drop(3));
    ASSERT_TRUE(rig.session->Drop(2));
    // Its own late frames no longer count.
    EXPECT_FALSE(rig.session->Receive(1, Rig::Frames(2, 1, {0, 0, 4})));
    // Peer 0 acknowledges nothing either, so it has to be released too; otherwise the server would
    // stay at 5 frames whether or not the dropped player was still waited for. Updating the
    // devices plays frames, which keeps the waiting ones under the delay limit.
    rig.session->Release(0);
    for (int frame = 0; frame < 10; ++frame) {
        rig.session->Exchange();
        for (auto& d : rig.devices)
            d->Update();
    }
    // The dropped slot keeps level with the server's own. The two frames received before the drop
    // stay, 100 and 101, and the zeros begin right after them at frame 2.
    EXPECT_EQ(rig.Count(2), rig.Count(0));
    const auto words = rig.Words(2);
    EXPECT_EQ(words[0], 100);
    EXPECT_EQ(words[1], 101);
    for (std::size_t i = 2; i < words.size(); ++i)
        EXPECT_EQ(words[i], 0) << i;
    Rig client(Role::Client, 3, 0, 1);
    EXPECT_FALSE(client.session->Drop(0));
}

TEST(NetInputSession, LateFramesOfAnEndedSessionGetWhatThePeerStillLacks) {
    // AnswerLate needs no exchange. The peer reports 1 of the 4 recorded frames held and gets a
    // single message up to frame count 4, under the ended session's own id 3, so the peer can
    // match it to the game it is still finishing.
    Rig rig(Role::Server, 2, 3, 1, 400);
    for (int frame = 0; frame < 4; ++frame)
        rig.session->Exchange();
    rig.sent[0].clear();
    rig.session->AnswerLate(0, Rig::Frames(1, 3, {1, 0}));
    ASSERT_EQ(rig.sent[0].size(), 1u);
    auto f = EM::ReadInputFrames(rig.sent[0][0].data(), rig.sent[0][0].size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sessionId, 3u);
    EXPECT_EQ(f->counts[0], 4u);
    // A peer that holds everything gets nothing.
    rig.session->AnswerLate(0, Rig::Frames(1, 3, {4, 0}));
    EXPECT_EQ(rig.sent[0].size(), 1u);
}

TEST(NetInputSession, PeerStillWaitingAfterTheLocalGameStoppedIsAnsweredFromItsMessages) {
    // Receive answers by itself when no Exchange has run since the Receive before it. The first
    // message here directly follows an exchange and gets no answer, the second has none in between
    // and is answered, and the third reports all 3 frames held, which leaves nothing to send.
    Rig rig(Role::Server, 2, 1, 1, 400);
    for (int frame = 0; frame < 3; ++frame)
        rig.session->Exchange();
    rig.sent[0].clear();
    // While the game exchanges every frame the peer's messages need no answer of their own.
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {0, 0})));
    EXPECT_TRUE(rig.sent[0].empty());
    // No exchange since: the game has stopped, and the peer still lacks three frames.
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {1, 0})));
    ASSERT_EQ(rig.sent[0].size(), 1u);
    auto f = EM::ReadInputFrames(rig.sent[0][0].data(), rig.sent[0][0].size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->counts[0], 3u);
    ASSERT_TRUE(rig.session->Receive(0, Rig::Frames(1, 1, {3, 0})));
    EXPECT_EQ(rig.sent[0].size(), 1u);
}

TEST(NetInputSession, PlayableFramesAreTheFewestAnyPlayerHasUnplayedUpToFive) {
    // The recorder is filled directly, with SetFrames taking the first frame and the one after the
    // last. Slot 0 has 8 unplayed throughout, so slot 1 decides: 3 at first, then 8 capped to 5.
    // One update leaves it 7, still capped, and five more leave 2.
    Rig rig(Role::Playback, 2, 1, 0);
    const std::uint16_t words[8] = {};
    rig.recorder->SetFrames(0, words, 0, 8);
    rig.recorder->SetFrames(1, words, 0, 3);
    EXPECT_EQ(rig.session->PlayableFrames(), 3u);
    rig.recorder->SetFrames(1, words, 3, 8);
    EXPECT_EQ(rig.session->PlayableFrames(), 5u);
    rig.devices[1]->Update();
    EXPECT_EQ(rig.session->PlayableFrames(), 5u);
    for (int i = 0; i < 5; ++i)
        rig.devices[1]->Update();
    EXPECT_EQ(rig.session->PlayableFrames(), 2u);
}

// ---- streams ----

Bytes HeaderOf(std::size_t size) {
    Bytes h(size);
    for (std::size_t i = 0; i < size; ++i)
        h[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return h;
}

TEST(NetStream, HeaderIsCutIntoPartsOfAtMost512BytesAndServedByIndex) {
    Rig rig(Role::Server, 2, 5, 1);
    NetworkStreamingSession stream(0);
    const Bytes header = HeaderOf(1300);
    ASSERT_TRUE(stream.Serve(rig.session, header.data(), header.size()));
    ASSERT_EQ(stream.GetPartCount(), 3u);
    const std::uint32_t sizes[] = {512, 512, 276};
    Bytes out;
    // The number of parts held doubles as the index of the part wanted next. 3 and 200 lie past
    // the last part, so the stream starts over with part 0 instead of staying silent.
    for (std::uint32_t held : {0u, 1u, 2u, 3u, 200u}) {
        EM::StreamRequestFields request;
        request.partsHeld = held;
        stream.Answer(request, out);
        auto f = EM::ReadStreamHeaderPart(out.data(), out.size());
        ASSERT_TRUE(f) << held;
        const std::uint32_t index = held < 3 ? held : 0;
        EXPECT_EQ(f->index, index);
        EXPECT_EQ(f->count, 3);
        EXPECT_EQ(f->players, 2);
        EXPECT_EQ(f->sessionId, 5u);
        EXPECT_EQ(f->total, 1300);
        EXPECT_EQ(static_cast<std::uint32_t>(f->end - f->offset), sizes[index]);
        EXPECT_EQ(Bytes(f->data, f->data + sizes[index]),
                  Bytes(header.begin() + 512 * index, header.begin() + 512 * index + sizes[index]));
    }
    NetworkStreamingSession tooLong(0);
    // 0x10000 is 65536 bytes, one more than a 16 bit length can express.
    const Bytes huge = HeaderOf(0x10000);
    EXPECT_FALSE(tooLong.Serve(rig.session, huge.data(), huge.size()));
}

TEST(NetStream, RequestsAreAnsweredWithWordsThenWithTheEndOnceEverythingIsHeld) {
    Rig rig(Role::Server, 2, 5, 1);
    std::vector<std::uint16_t> words(30);
    for (std::uint16_t i = 0; i < 30; ++i)
        words[i] = i;
    // Each word equals its frame number, so the checks below can work out a word's place from its
    // value.
    rig.recorder->SetFrames(0, words.data(), 0, 30);
    rig.recorder->SetFrames(1, words.data(), 0, 10);
    // The game has played every frame recorded.
    for (std::size_t s = 0; s < 2; ++s)
        for (std::uint32_t f = 0; f < rig.Count(std::uint32_t(s)); ++f)
            rig.devices[s]->Update();
    NetworkStreamingSession stream(0);
    const Bytes header = HeaderOf(20);
    ASSERT_TRUE(stream.Serve(rig.session, header.data(), header.size()));
    struct Case {
        const char* name;
        std::uint32_t id;
        std::vector<std::uint32_t> held;
        bool ended;
        int kind; // of the answer, -1 none
        std::vector<std::pair<std::uint32_t, std::size_t>> runs; // first, words
    };
    // Slot 0's 30 frames are cut at 24 words and need two requests, while a slot already complete
    // gets an empty run so that the runs stay in slot order. The order of rows matters: the stream
    // stays ended, so the rows after the first ended one run against an ended stream too. A
    // request with too few counts gets no answer even then.
    const std::vector<Case> cases = {
        {"from the start", 5, {0, 0}, false, 12, {{0, 24}, {0, 10}}},
        {"the rest", 5, {24, 10}, false, 12, {{24, 6}, {10, 0}}},
        {"everything of an open recording", 5, {30, 10}, false, -1, {}},
        {"everything of a finished recording", 5, {30, 10}, true, 13, {}},
        {"more than recorded", 5, {31, 11}, true, 13, {}},
        {"a session no longer streamed", 4, {0, 0}, false, 13, {}},
        {"fewer counts than players", 5, {0}, false, -1, {}},
    };
    for (const Case& c : cases) {
        if (c.ended) stream.End();
        EM::StreamRequestFields request;
        request.sessionId = c.id;
        request.framesHeld = c.held;
        Bytes out;
        stream.Answer(request, out);
        EXPECT_EQ(out.empty() ? -1 : out[0], c.kind) << c.name;
        if (c.kind == 13) {
            auto f = EM::ReadStreamOver(out.data(), out.size());
            ASSERT_TRUE(f) << c.name;
            // The answer repeats the id that was asked for, 4 in the stale case, so a spectator
            // can tell which session is over.
            EXPECT_EQ(f->sessionId, c.id) << c.name;
        }
        if (c.kind != 12) continue;
        auto f = EM::ReadStreamFrames(out.data(), out.size());
        ASSERT_TRUE(f) << c.name;
        ASSERT_EQ(f->runs.size(), c.runs.size()) << c.name;
        for (std::size_t s = 0; s < c.runs.size(); ++s) {
            EXPECT_EQ(f->runs[s].first, c.runs[s].first) << c.name;
            ASSERT_EQ(f->runs[s].words.size(), c.runs[s].second) << c.name;
            for (std::size_t w = 0; w < c.runs[s].second; ++w)
                EXPECT_EQ(f->runs[s].words[w], c.runs[s].first + w) << c.name;
        }
    }
    // This stream serves nothing and was only given id 5 when built. It still answers that session
    // 5 is over, so a spectator asking for it is not left waiting.
    NetworkStreamingSession restarted(5);
    EM::StreamRequestFields request;
    request.sessionId = 5;
    Bytes out;
    restarted.Answer(request, out);
    EXPECT_EQ(out.empty() ? -1 : out[0], 13);
}

// The recorder holds every player's words some frames ahead of the game: a spectator is served
// only the frames the game has played, and once the stream ends, those are the whole match.
TEST(NetStream, OnlyTheFramesTheGameHasPlayedAreServed) {
    Rig rig(Role::Client, 2, 5, 1);
    std::vector<std::uint16_t> words(30);
    for (std::uint16_t i = 0; i < 30; ++i)
        words[i] = i;
    // The recorder runs 2 frames ahead of the game in slot 0 and 1 in slot 1, since both devices
    // have played 12. Each run must therefore stop after 12 words.
    rig.recorder->SetFrames(0, words.data(), 0, 14);
    rig.recorder->SetFrames(1, words.data(), 0, 13);
    for (int f = 0; f < 12; ++f)
        for (auto& device : rig.devices)
            device->Update();
    NetworkStreamingSession stream(0);
    const Bytes header = HeaderOf(20);
    ASSERT_TRUE(stream.Serve(rig.session, header.data(), header.size()));
    auto answer = [&](std::vector<std::uint32_t> held) {
        EM::StreamRequestFields request;
        request.sessionId = 5;
        request.framesHeld = std::move(held);
        Bytes out;
        stream.Answer(request, out);
        return out;
    };
    Bytes out = answer({0, 0});
    auto f = EM::ReadStreamFrames(out.data(), out.size());
    ASSERT_TRUE(f);
    ASSERT_EQ(f->runs.size(), 2u);
    for (const auto& run : f->runs) {
        EXPECT_EQ(run.first, 0u);
        EXPECT_EQ(run.words, std::vector<std::uint16_t>(words.begin(), words.begin() + 12));
    }
    EXPECT_TRUE(answer({12, 12}).empty()) << "the game has not played frame 13 yet";
    // Ending the stream does not hand out the frames recorded but not played. With 12 held, the
    // answer changes from nothing to the end message.
    stream.End();
    out = answer({12, 12});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], 13) << "the match ended after frame 12";
}

TEST(NetStream, SpectatorTakesOnlyTheNextPartOfAWellCutHeader) {
    Rig rig(Role::Server, 2, 5, 1);
    NetworkStreamingSession source(0);
    const Bytes header = HeaderOf(1100);
    ASSERT_TRUE(source.Serve(rig.session, header.data(), header.size()));
    // Parts come from a real source, and the forged ones change a field of such a message: byte 1
    // is the player count, bytes 4 to 7 the session id and byte 9 the number of parts. The 1100
    // bytes make three parts of 512, 512 and 76, so a count of 5 cannot be right.
    auto part = [&](std::uint32_t index) {
        EM::StreamRequestFields request;
        request.partsHeld = index;
        Bytes out;
        source.Answer(request, out);
        return out;
    };
    // The result is true only for the part that completes the header, so false does not tell a
    // stored part from a refused one. The checks read GetPartCount for that.
    auto take = [](NetworkStreamingSession& s, Bytes m) {
        auto f = EM::ReadStreamHeaderPart(m.data(), m.size());
        return f && s.TakePart(*f, m.data(), m.size());
    };
    auto forged = [&](std::uint32_t index, auto change) {
        Bytes m = part(index);
        change(m);
        return m;
    };
    NetworkStreamingSession spectator(0);
    EXPECT_FALSE(take(spectator, part(1))) << "out of order";
    EXPECT_EQ(spectator.GetPartCount(), 0u);
    struct Case {
        const char* name;
        Bytes message;
    };
    const std::vector<Case> refused = {
        {"no players", forged(0, [](Bytes& m) { m[1] = 0; })},
        {"more players than a match has", forged(0, [](Bytes& m) { m[1] = 200; })},
        {"a count that does not fit the length", forged(0, [](Bytes& m) { m[9] = 5; })},
        {"session 0", forged(0, [](Bytes& m) { VL4::StoreU32LE(m.data() + 4, 0); })},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(take(spectator, c.message)) << c.name;
        EXPECT_EQ(spectator.GetPartCount(), 0u) << c.name;
    }
    EXPECT_FALSE(take(spectator, part(0)));
    EXPECT_FALSE(take(spectator, forged(1, [](Bytes& m) { m[1] = 3; }))) << "other players";
    EXPECT_FALSE(take(spectator, part(1)));
    EXPECT_EQ(spectator.GetPartCount(), 2u);
    // A part of another session starts the collection over.
    EXPECT_FALSE(take(spectator, forged(0, [](Bytes& m) { VL4::StoreU32LE(m.data() + 4, 6); })));
    // The two parts held of session 5 are gone and the part of session 6 is the first of a new
    // collection, so a header is not put together from two sessions.
    EXPECT_EQ(spectator.GetPartCount(), 1u);
    NetworkStreamingSession fresh(0);
    EXPECT_FALSE(take(fresh, part(0)));
    EXPECT_FALSE(take(fresh, part(1)));
    EXPECT_TRUE(take(fresh, part(2)));
    Bytes rebuilt;
    std::uint8_t players = 0;
    std::uint32_t id = 0;
    ASSERT_TRUE(fresh.Header(rebuilt, players, id));
    EXPECT_EQ(rebuilt, header);
    EXPECT_EQ(players, 2);
    EXPECT_EQ(id, 5u);
    // The session a spectator has just played is not taken again.
    NetworkStreamingSession again(5);
    EXPECT_FALSE(take(again, part(0)));
    EXPECT_EQ(again.GetPartCount(), 0u);
}

TEST(NetStream, FramesOfAnotherSessionOrPastAnyReplayChangeNothing) {
    Rig rig(Role::Playback, 2, 5, 0);
    NetworkStreamingSession spectator(0);
    spectator.SetSession(rig.session);
    auto frames = [](std::uint32_t id, std::uint32_t first, std::size_t n, std::size_t players) {
        EM::StreamFramesFields f;
        f.sessionId = id;
        for (std::size_t s = 0; s < players; ++s)
            f.runs.push_back({first, std::vector<std::uint16_t>(n, 9)});
        return f;
    };
    // Id 4 is not the session's 5. The second message would end at kMaxFrames + 8, past what the
    // recorder holds. The third brings six runs for two players: the first two are recorded and
    // the slot count stays 2, so a message cannot add players.
    spectator.TakeFrames(frames(4, 0, 10, 2));
    EXPECT_EQ(rig.Count(0), 0u);
    spectator.TakeFrames(frames(5, VL4::InputRecorder::kMaxFrames - 2, 10, 2));
    EXPECT_EQ(rig.Count(0), 0u);
    spectator.TakeFrames(frames(5, 0, 10, 6)); // runs past the players are left alone
    EXPECT_EQ(rig.Count(0), 10u);
    EXPECT_EQ(rig.Count(1), 10u);
    EXPECT_EQ(rig.recorder->GetSlotCount(), 2u);
}

} // namespace
