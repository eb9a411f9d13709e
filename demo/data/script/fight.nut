// The fight: two fighters on the stage's ground, each read from its pad (keyboard through a key
// assignment, or a replay), with a round timer and a winner. Everything a rule looks at is an
// integer, so a replay of the same input always reaches the same state; the state hash sums it
// up once a frame. A frame is an update, except in network play, where the match waits for the
// other machine's input.
//
// Its settings are demo.ini's, read by settings.nut.
//
// Network play ends when it cannot go on: the other machine left or stopped answering (the
// transport gives up on a peer after about ten silent seconds), the port cannot be opened, the
// address does not resolve, or nobody answered a joining machine or spectator within
// kAnswerWait updates. The scene then says why (notice, and one line on stderr), saves record=
// with what was played, and the demo ends a little later.

const kFloor = 620;         // the fighters stand on this line
const kStageLeft = 80;      // the middle of a fighter's feet stays inside these
const kStageRight = 1200;
const kSpacing = 48;        // the middles of two fighters on the ground stay this far apart
const kWalkSpeed = 4;
const kJumpSpeed = -16;     // upwards, slowed by one an update
const kJumpDrift = 4;
const kAttackLength = 17;   // the attack take's key frames: 5 + 4 + 8 updates
const kHitStun = 14;
const kHitDamage = 10;
const kBlockDamage = 2;
const kKnockback = 6;
const kFullHealth = 100;
const kRoundOver = 180;     // updates the result stays before the next round
const kReplayGame = 44;     // replays of other games do not load
const kRoundSeconds = 60;   // unless demo.ini, the host or a replayed record says otherwise
const kAnswerWait = 900;    // updates a joining machine or spectator waits for an answer
// Child slots of a machine that takes another: the first is its peer's (the joining machine's,
// or a spectator's); the rest only let others ask and be told why they are refused. The network
// layer answers no hello while every slot is held (it would send the asker on to a child, which
// here takes nobody), and while all but one are held it answers only an asker that a probe
// through a child showed reachable, which a killed child never relays.
const kChildSlots = 3;

foreach (part in ["settings", "stage", "effect", "sound"])
    if (!tarn.CompileFile("data/script/" + part + ".nut", getroottable()))
        throw "data/script/" + part + ".nut did not load";

// Motions of the fighters' animation files, one for each state.
enum Move { Stand = 1, Walk = 2, Jump = 3, Attack = 4, Guard = 5, Struck = 6, Down = 7 }

// One line of the demo's own on stderr.
function Say(what) {
    local b = blob();
    foreach (c in "demo: " + what + "\n") b.writen(c, 'c');
    ::stderr.writeblob(b);
}

// A count of seconds in words.
function Seconds(n) {
    return n + (n == 1 ? " second" : " seconds");
}

function Sign(v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// A player's pad: keys (the arrows, Z and X when none are given) merged with joystick n, whose
// stick or d-pad walks and jumps and whose buttons 0 and 1 attack and guard. The default mapping
// reads the directions from the stick alone, so the d-pad is a device of its own.
function MakePad(keys, n) {
    local keyboard = tarn.InputSingle();
    if (keys) keyboard.SetDeviceAssign(keys);
    local stick = tarn.InputSingle();
    stick.SetDeviceAssignDefault(n);
    local dpad = tarn.InputSingle();
    dpad.SetDeviceAssign(DpadMapping(n));
    local pad = tarn.InputMulti();
    pad.Append(keyboard);
    pad.Append(stick);
    pad.Append(dpad);
    return pad;
}

// Joystick n's d-pad (its hat) as the four directions, and nothing else.
function DpadMapping(n) {
    local m = tarn.DeviceMapping();
    m.device = n;
    m.up = 524;
    m.right = 525;
    m.down = 526;
    m.left = 527;
    return m;
}

class Fighter {
    index = 0;
    pad = null;
    actor = null;
    startX = 0;
    x = 0; y = 0; vx = 0; vy = 0;
    facing = 1;
    health = kFullHealth;
    move = Move.Stand;
    timer = 0;        // updates spent in the current move
    landed = false;   // the current attack has hit
    wins = 0;

    constructor(scene, manager, slotIndex, x0, facing0, ownPad) {
        index = slotIndex;
        startX = x0;
        pad = ownPad;
        actor = manager.CreateActor2D(x0, kFloor, facing0, function(index) {
            this.SetMotion(Move.Stand, 0);
            // World boxes go into the fighter's own group; probes look for the other's. The
            // rules move the fighters, so the engine's own movement stops at nothing.
            this.callbackGroup = 2 << index;
            this.callbackMask = 2 << (1 - index);
            this.collisionMask = 0;
        }, index);
        if (actor && scene.slot) actor.ConnectRenderSlot(scene.slot, index);
        Reset(facing0);
    }

    function Reset(facing0) {
        x = startX; y = kFloor; vx = 0; vy = 0;
        facing = facing0;
        health = kFullHealth;
        timer = 0;
        landed = false;
        SetMove(Move.Stand);
    }

    function SetMove(m) {
        move = m;
        timer = 0;
        if (actor) actor.SetMotion(m, 0);
    }

    // One update of the rules for this fighter; `free` is false while the round is not on.
    function Step(other, free) {
        ++timer;
        switch (move) {
        case Move.Struck:
            x += vx;
            if (vx != 0) vx -= Sign(vx);
            Fall();
            if (timer >= kHitStun && y == kFloor) SetMove(Move.Stand);
            return;
        case Move.Attack:
            if (timer >= kAttackLength) SetMove(Move.Stand);
            return;
        case Move.Jump:
            x += vx;
            if (Fall()) {
                vx = 0;
                SetMove(Move.Stand);
            }
            return;
        case Move.Down:
            Fall();
            return;
        }
        // Standing, walking or guarding: the pad decides.
        if (other.x != x) facing = other.x > x ? 1 : -1;
        if (!free) {
            if (move != Move.Stand) SetMove(Move.Stand);
            return;
        }
        if (pad.b0 == 1) {
            landed = false;
            SetMove(Move.Attack);
        } else if (pad.y == -1) {
            vx = Sign(pad.x) * kJumpDrift;
            vy = kJumpSpeed;
            SetMove(Move.Jump);
        } else if (pad.b1 > 0) {
            if (move != Move.Guard) SetMove(Move.Guard);
        } else if (pad.x != 0) {
            x += Sign(pad.x) * kWalkSpeed;
            if (move != Move.Walk) SetMove(Move.Walk);
        } else if (move != Move.Stand) {
            SetMove(Move.Stand);
        }
    }

    // Off the ground, one update of falling; true when it lands.
    function Fall() {
        if (y >= kFloor && vy >= 0) return false;
        vy += 1;
        y += vy;
        if (y < kFloor) return false;
        y = kFloor;
        vy = 0;
        return true;
    }

    // Guarding stops a blow from the side the fighter faces.
    function Guards(attacker) {
        return move == Move.Guard && Sign(attacker.x - x) == facing;
    }

    function Place() {
        x = x < kStageLeft ? kStageLeft : x > kStageRight ? kStageRight : x;
        if (!actor) return;
        actor.direction = facing;
        actor.Warp(x, y);
    }

    function Hash(h) {
        h = HashWord(HashWord(HashWord(HashWord(h, x), y), vx), vy);
        h = HashWord(HashWord(HashWord(HashWord(h, facing), health), move), timer);
        h = HashWord(h, landed ? 1 : 0);
        local anime = actor ? actor.anime : null;
        if (!anime) return HashWord(HashWord(HashWord(h, 0), 0), 0);
        return HashWord(HashWord(HashWord(h, anime.motion), anime.keyFrame), anime.frame);
    }
}

// FNV-1a over the four bytes of each value, lowest first (integers are 32 bits and wrap). It
// runs some thirty times an update, so the bytes are spelt out rather than looped over.
function HashWord(h, v) {
    h = (h ^ (v & 0xFF)) * 16777619;
    h = (h ^ ((v >> 8) & 0xFF)) * 16777619;
    h = (h ^ ((v >> 16) & 0xFF)) * 16777619;
    return (h ^ ((v >> 24) & 0xFF)) * 16777619;
}

class FightScene {
    stage = null;
    effects = null;
    sounds = null;
    group = null;
    camera = null;
    slot = null;
    fighters = null;
    recorder = null;   // the replay played: both fighters' offline, this machine's in network play
    record = null;     // record=: every fighter's word for each frame played
    recordPads = null; // and the pads it records them from, one merging each fighter's own
    recordTo = "";
    hashOut = null;
    hashIdentity = null; // the file hashOut writes, as the disk named it when it was opened
    hashHold = null;   // a stream of the hash file that holds it for this demo alone
    refused = false;   // the demo cannot start, and has said why
    roundLength = 0;
    timer = 0;         // updates left in the round
    over = 0;          // updates since the round ended; 0 while it is on
    winner = -1;       // fighter index, 2 for a draw, -1 while the round is on
    round = 1;
    frame = 0;
    hash = 0;
    node = null;       // network play: the server or client
    ownPad = null;     // network play: this machine's pad
    ownSlot = 0;       // network play: this machine's player slot in the match
    taken = -1;        // network play from a replay: the match frames ownPad has read a word for
    netRole = "";
    address = "";
    port = 0;
    ready = false;     // network play: the other machine has answered
    started = false;
    waited = 0;        // network play: updates spent waiting for an answer
    watchPort = 0;     // a joining machine: where a spectator may connect
    streaming = false; // a joining machine: the match goes out to a spectator
    streamOver = false; // a spectator: the match it watches has ended
    parentGone = false; // a spectator: the machine it watches through has gone
    watcherLacks = false; // a joining machine: its spectator may not yet hold the whole match
    status = "";       // network play: what the match waits for, shown while it waits
    notice = null;     // network play: why it ended, once it has
    finished = false;  // the match is over: what the network says afterwards changes nothing
    recordSaved = false; // record= holds what was played
    saveFailed = false;  // the last save of record= failed, and said so
    strikers = null;   // this frame's fighters whose probes touch the other, from onContact
    onContact = null;

    constructor() {
        local settings = ReadDemoSettings();
        ::demo.settings = settings;
        // A hash file that another game writes now stops the demo before anything starts.
        if (settings.hash != "" && ::libmise.GetFileAttributes(settings.hash) != -1
            && !HoldHashFile())
            return;
        stage = Stage(kFloor);
        local world = tarn.World2D();
        world.Init(-2048, -2048, 0, 2048, 2048, 0);
        group = tarn.Actor2DGroup();
        group.SetWorld(world);
        camera = tarn.Camera2D();
        group.SetCamera(camera);
        if ("renderer" in tarn) {
            slot = tarn.renderer.CreateCommandSlot("actors");
            camera.ConnectRenderSlot(slot, 0);
        }
        effects = Effects(group, slot);
        // One list and one callback for every frame's contact test.
        strikers = [];
        local hits = strikers;
        onContact = function(striker, struck, points) {
            hits.append(striker.callbackGroup == 2 ? 0 : 1);
        };
        // The second player's keys: J and L walk, I jumps, O attacks, P guards.
        local keys = tarn.DeviceMapping();
        keys.device = -1;
        keys.up = 23;
        keys.down = 37;
        keys.left = 36;
        keys.right = 38;
        keys.b0 = 24;
        keys.b1 = 25;
        local pads = [MakePad(null, 0), MakePad(keys, 1)];
        fighters = [];
        foreach (i, name in ["kite", "rook"]) {
            local manager = tarn.Actor2DManager();
            manager.Init(group);
            local path = "data/chr/" + name + ".anm";
            if (!manager.LoadAnimationData(path, null))
                throw "the fighter " + name + " has no animation (" + path + " did not load)";
            fighters.append(Fighter(this, manager, i, i == 0 ? 480 : 800, i == 0 ? 1 : -1,
                                    pads[i]));
        }

        sounds = Sounds();
        sounds.Play("round");

        ::demo.exitAfter = settings.frames;
        roundLength = (settings.round != null ? settings.round : kRoundSeconds) * 60;
        local replay = settings.replay;
        recordTo = settings.record;
        netRole = settings.net;
        if (netRole != "") {
            StartNetwork(replay);
        } else {
            if (replay != "") {
                recorder = tarn.InputRecorder();
                if (!recorder.Load(replay, kReplayGame))
                    throw "the replay " + replay + " did not load";
                PlayRecordedRounds(replay, settings.round);
                foreach (i, f in fighters) {
                    recorder.SetDevice(i, f.pad);
                    recorder.BeginPlay(i);
                }
            }
            StartRecord([fighters[0].pad, fighters[1].pad], replay != "");
        }
        timer = roundLength;
        if (settings.hash != "") {
            if (!HoldHashFile()) return;
            try {
                hashOut = file(settings.hash, "wb");
            } catch (e) {
                CannotWriteHash(e);
                return;
            }
            hashIdentity = ::libmise.GetFileIdentity(settings.hash);
        }
    }

    // The hash file cannot be opened as the demo writes it (the start found it could; something
    // changed since): the demo does not start, and says why as the system says it.
    function CannotWriteHash(e) {
        local hash = ::demo.settings.hash;
        local why = ::libmise.WriteFailure(hash, false);
        refused = true;
        Say("the hash file \"" + hash + "\" can no longer be written: " + (why != null ? why : e));
        return false;
    }

    // The hash file is this demo's alone while it writes it: another game writing it as well (game
    // folders that share a folder) would mix its lines with these. So it is held, through a
    // stream of its own that opens it without emptying it, before it is emptied; a demo that
    // finds it held says so and does not start. Where the disk keeps no holds, it is written all
    // the same.
    function HoldHashFile() {
        if (hashHold != null) return true;
        local hold = null;
        try {
            hold = file(::demo.settings.hash, "ab");
        } catch (e) {
            return CannotWriteHash(e);
        }
        if (::libmise.HoldFile(hold) == false) {
            hold.close();
            refused = true;
            Say("the hash file \"" + ::demo.settings.hash + "\" is being written by another game");
            return false;
        }
        hashHold = hold;
        return true;
    }

    // An offline replay plays the rounds its match was played with, which its record says (one
    // made before records said so plays demo.ini's), and says so when demo.ini's round= asks
    // for another length.
    function PlayRecordedRounds(replay, asked) {
        local header = recorder.userdata;
        if (!("round" in header)) return;
        local seconds = header.round;
        if (typeof seconds != "integer" || seconds < 1 || seconds > 35791394)
            throw "the replay " + replay + " did not load";
        if (asked != null && asked != seconds)
            Say(replay + " replays a match whose rounds lasted " + Seconds(seconds) + "; this "
                + "machine's own round length of " + Seconds(asked) + " is not used");
        roundLength = seconds * 60;
    }

    // record=: a recorder of its own takes each fighter's word as the fighter's pad takes it,
    // so that it holds the frames played: a network match queues words ahead of them, and a
    // replay may hold more. A pad that plays a replay or the network's words is recorded
    // `through` a pad that merges just that one; a pad read from the keys and a joystick is
    // recorded itself, as a pad over it would not read them. The record's header says the
    // rounds this match is played with, which its replay plays again.
    function StartRecord(pads, through) {
        if (recordTo == "") return;
        record = tarn.InputRecorder();
        record.userdata = { round = roundLength / 60 };
        recordPads = [];
        foreach (i, pad in pads) {
            local from = pad;
            if (through) {
                from = tarn.InputMulti();
                from.Append(pad);
            }
            record.SetDevice(i, from);
            record.BeginRecord(i);
            recordPads.append(from);
        }
    }

    // Fighter i's pad takes this frame's word, and record= keeps it. A fighter whose offline
    // replay has run out keeps its last state, which no word replays, so its record ends there
    // too.
    function Feed(i) {
        if (record && !(recorder && !node && recorder.IsFinished(i)))
            recordPads[i].Update();
        else
            fighters[i].pad.Update();
    }

    // This machine's pad, read from the keyboard and the first joystick or from the first slot
    // of a replay, and a node that exchanges both fighters' input with the other machine.
    function StartNetwork(replay) {
        local settings = ::demo.settings;
        port = settings.port;
        address = settings.address;
        watchPort = settings.watchport;
        ownPad = MakePad(null, 0);
        if (replay != "") {
            recorder = tarn.InputRecorder();
            if (!recorder.Load(replay, kReplayGame))
                throw "the replay " + replay + " did not load";
            recorder.SetDevice(0, ownPad);
            recorder.BeginPlay(0);
        }
        ownSlot = netRole == "host" ? 0 : 1;
        // The callbacks reach the scene through ::demo.fight rather than holding it, so that the
        // scene and its node do not hold each other.
        if (netRole == "host") {
            node = tarn.NetworkServer();
            // The first child slot is the joining machine's; a spectator watches through it.
            node.ConnectRequest = function(slot, value, request, reply) {
                return ::demo.fight.Admit("join", slot, request, reply);
            };
            node.DisconnectChild = function(slot) {
                if (slot == 0)
                    ::demo.fight.Left("the joining machine (Rook)", "ROOK'S MACHINE LEFT");
            };
            node.InputStall = function(player, frame) { ::demo.fight.Stalled(player); };
            status = "WAITING FOR ROOK'S MACHINE";
            if (!node.Init(port, kChildSlots))
                Stop("UDP port " + port + " cannot be opened (another program may hold it); "
                     + "the host cannot start", "PORT " + port + " IS TAKEN");
            return;
        }
        node = tarn.NetworkClient();
        node.ConnectComplete = function(slot, value, reply) { ::demo.fight.Taken(reply); };
        node.ConnectReject = function(value, reply) { ::demo.fight.Refused(reply); };
        if (netRole == "join") {
            node.DisconnectParent = function() {
                local scene = ::demo.fight;
                scene.Left("the host at " + scene.Where() + " (Kite)", "KITE'S MACHINE LEFT");
            };
            node.InputStall = function(player, frame) { ::demo.fight.Stalled(player); };
            // A spectator leaving changes nothing for the match; once the match is over, this
            // machine stays until its spectator holds all of it (WaitsForWatcher).
            if (watchPort > 0) {
                node.ConnectRequest = function(slot, value, request, reply) {
                    return ::demo.fight.Admit("watch", slot, request, reply);
                };
                node.DisconnectChild = function(slot) {
                    if (slot == 0) ::demo.fight.watcherLacks = false;
                };
                node.ReceiveFromChild = function(slot, said) {
                    if (slot == 0 && typeof said == "table" && "holdsAll" in said)
                        ::demo.fight.watcherLacks = false;
                };
            }
            status = "WAITING FOR KITE'S MACHINE";
        } else {
            node.DisconnectParent = function() { ::demo.fight.parentGone = true; };
            status = "WAITING FOR THE MATCH";
        }
        if (!node.Init(watchPort, watchPort > 0 ? kChildSlots : 0)) {
            Stop(watchPort > 0 ? "UDP port " + watchPort + " for spectators cannot be opened "
                                 + "(another program may hold it); cannot join"
                               : "no UDP port can be opened; cannot " + netRole,
                 watchPort > 0 ? "PORT " + watchPort + " IS TAKEN" : "NO UDP PORT");
            return;
        }
        Ask();
    }

    function Where() {
        return address + ":" + port;
    }

    // A joining machine or spectator asks the machine at address and port to take it.
    function Ask() {
        if (!node.Connect(address, port, { role = netRole }))
            Stop("the address \"" + address + "\" does not resolve; cannot " + netRole,
                 "ADDRESS NOT FOUND");
    }

    // A machine that asks to connect says what it comes for; only `role` may come here, and
    // only one, into the first child slot. A host takes one joining machine for its match,
    // even once it has gone: a joining machine started again while its host still holds the
    // one before is another machine, and its match could not go on from where that one left.
    function Admit(role, slot, request, reply) {
        local why = null;
        if (!("role" in request) || request.role != role)
            why = role == "join" ? "this is a host: spectators watch through the joining "
                                   + "machine's watchport"
                                 : "this machine takes only a spectator";
        else if (role == "join" ? ready : slot != 0)
            why = role == "join" ? "the host already has its joining machine"
                                 : "this machine already has its spectator";
        // A host whose first slot holds another asker's request, refused a moment later: this
        // one is refused without a reason, and asks again.
        else if (slot != 0)
            return false;
        if (why != null) {
            reply.reason <- why;
            return false;
        }
        if (role == "watch") watcherLacks = true;
        if (role == "join") {
            ready = true;
            // The joining machine plays the host's rounds, whatever its own round= says.
            reply.round <- roundLength / 60;
        }
        return true;
    }

    // The machine asked has taken this one. A joining machine plays the rounds its host
    // answered with; a spectator learns them from the stream, whose header says them.
    function Taken(reply) {
        if (ready || notice != null) return;
        if (netRole == "join" && !TakeRound(reply, "the host at " + Where())) return;
        ready = true;
    }

    // Network play: the rounds of the match are the host's, `given` in seconds in a table the
    // other machine sent (`from`). Says so in a line when this machine's own length differs;
    // a table without a length in round='s range stops the demo, since the machines would play
    // different matches.
    function TakeRound(given, from) {
        local seconds = typeof given == "table" && "round" in given ? given.round : null;
        if (typeof seconds != "integer" || seconds < 1 || seconds > 35791394) {
            Stop(from + " did not say how long its rounds are; cannot " + netRole,
                 "NO ROUND LENGTH FROM " + Where());
            return false;
        }
        if (seconds * 60 != roundLength) {
            Say("this match's rounds last " + Seconds(seconds) + ", as the host set them; this "
                + "machine's own round length of " + Seconds(roundLength / 60) + " is not used");
            roundLength = seconds * 60;
            timer = roundLength;
        }
        return true;
    }

    // The machine asked answered no: it says why. An attempt that ran out says nothing, and
    // Await asks again.
    function Refused(reply) {
        if (notice != null || !("reason" in reply)) return;
        Stop(Where() + " refused this machine: " + reply.reason, "REFUSED BY " + Where());
    }

    // The other machine left or fell silent for longer than the transport waits.
    function Left(who, shown) {
        if (finished) return;
        Stop(who + " left or stopped answering; " + (frame > 0 ? "the match ended after frame "
                                                               + frame : "the match never began"),
             shown);
    }

    // The match has waited a while for a player's input; shown until the next frame is played.
    function Stalled(player) {
        if (!finished) status = "WAITING FOR " + (player == 0 ? "KITE'S" : "ROOK'S") + " MACHINE";
    }

    // Network play cannot go on: says why, on screen and in one line on stderr, and keeps what
    // was played. The demo ends a little later.
    function Stop(why, shown) {
        if (notice != null) return;
        Finish();
        notice = shown;
        status = "";
        Say(recordSaved ? why + "; the record is saved in " + recordTo : why);
    }

    // Every update until the match starts, the title included: a joining machine or spectator
    // that heard nothing asks again, and gives up after kAnswerWait updates.
    function Await() {
        if (!node || ready || notice != null || netRole == "host") return;
        if (++waited > kAnswerWait) {
            Stop("nobody answered at " + Where() + " within " + (kAnswerWait / 60) + " seconds; "
                 + "cannot " + netRole, "NOBODY ANSWERED AT " + Where());
            return;
        }
        if (node.GetConnectState() >= 7) Ask();
    }

    // Network play from a replay: ownPad reads the replay's next word only once the match has
    // taken the last one in, so this machine's fighter plays the replay frame for frame however
    // long the match waits for the other machine.
    function SyncInput() {
        if (recorder) {
            local recorded = node.recorder.GetFrameCount(ownSlot);
            if (recorded > taken) {
                ownPad.Update();
                taken = recorded;
            }
        }
        return node.SyncInput();
    }

    // Network play: true once both machines play.
    function Connected() {
        if (started) return true;
        if (!ready) return false;
        if (netRole == "watch") {
            node.BeginStreamingPlay(function() {
                local scene = ::demo.fight;
                if (scene.TakeRound(scene.node.recorder.userdata,
                                    "the joining machine at " + scene.Where()))
                    scene.StartRecord(scene.node.device, true);
            }, function() {
                // The stream is over only once this machine holds every frame of the match:
                // the joining machine need not stay for it any longer.
                local scene = ::demo.fight;
                scene.streamOver = true;
                scene.node.SendToParentAsync({ holdsAll = true }, function(sent) {});
            });
        } else {
            node.BeginSyncInput(ownPad, 2, 0);
            // The match's header, which the stream carries to a spectator: the host's rounds.
            node.recorder.userdata = { round = roundLength / 60 };
            StartRecord(node.device, true);
        }
        started = true;
        return true;
    }

    function Done() {
        return ::demo.exitAfter > 0 && frame >= ::demo.exitAfter;
    }

    function Update() {
        if (!node) {
            Play();
            return;
        }
        if (notice != null || !Connected()) return;
        if (netRole == "watch") {
            // A spectator that fell behind catches up, a few frames an update.
            for (local n = 0; n < 16 && !Done() && node.StreamingPlay(); ++n) {
                status = "";
                Play();
            }
            // Nothing more comes once the stream is over or its machine has gone. A stream
            // that was over held the whole match, whether its machine left afterwards or not.
            if ((streamOver || parentGone) && !Done() && !Playable())
                Stop(streamOver ? "the match ended after frame " + frame
                                : "the joining machine at " + Where() + " left or stopped "
                                  + "answering; watching ended after frame " + frame,
                     streamOver ? "THE MATCH IS OVER" : "THE JOINING MACHINE LEFT");
            return;
        }
        if (!recorder) ownPad.Update();
        // SyncInput answers false once at the end of each run of frames it allowed: only a
        // second false in a row waits for the other machine.
        if (!SyncInput() && !SyncInput()) return;
        if (watchPort > 0 && !streaming) streaming = node.BeginStreaming();
        status = "";
        Play();
    }

    // A joining machine whose match is over: whether its spectator may still lack frames of
    // it, which only this machine can send.
    function WaitsForWatcher() {
        return watcherLacks && finished;
    }

    // A spectator: whether a frame it holds is still to be played.
    function Playable() {
        local held = node.recorder;
        return held != null && held.GetFrameCount(0) > frame && held.GetFrameCount(1) > frame;
    }

    // One frame of the match.
    function Play() {
        if (node) {
            fighters[0].pad = node.device[0];
            fighters[1].pad = node.device[1];
        }
        ++frame;
        local a = fighters[0], b = fighters[1];
        // Every pad reads one word a frame, whatever the round does, so replays stay in step.
        Feed(0);
        Feed(1);
        local free = winner < 0;
        a.Step(b, free);
        b.Step(a, free);
        effects.Update();
        Separate(a, b);
        a.Place();
        b.Place();
        group.Update();
        // Probes of the attack's striking key frame against the other's world boxes. Blows
        // are judged on the state before any of them lands, so a trade hits both.
        strikers.clear();
        group.CacheContactTest();
        group.ContactTest(-1, -1, onContact);
        if (strikers.len() > 0) {
            local landing = [];
            foreach (i in strikers) {
                local f = fighters[i];
                if (f.move == Move.Attack && !f.landed && winner < 0) landing.append(i);
            }
            foreach (i in landing)
                Blow(i);
        }
        Referee();
        hash = Hash();
        if (hashOut)
            WriteLine(format("%d %08x %d %d %d %d %d\n", frame, hash, a.health, b.health, timer,
                             winner, effects.started));
    }

    function Blow(index) {
        local striker = fighters[index], struck = fighters[1 - index];
        striker.landed = true;
        // The blow meets the struck fighter's side at the height of the arm.
        local x = struck.x - striker.facing * 24, y = struck.y - 74;
        if (struck.Guards(striker)) {
            effects.Start("guard", x, y);
            sounds.Play("guard");
            struck.health -= kBlockDamage;
            struck.x += striker.facing * kKnockback;
        } else {
            effects.Start("spark", x, y);
            sounds.Play("hit");
            struck.health -= kHitDamage;
            struck.vx = striker.facing * kKnockback;
            struck.SetMove(Move.Struck);
        }
        if (struck.health <= 0) {
            struck.health = 0;
            struck.SetMove(Move.Down);
        }
    }

    // Fighters on the ground do not pass through each other: both give way by half.
    function Separate(a, b) {
        if (a.move == Move.Jump || b.move == Move.Jump || a.move == Move.Down ||
            b.move == Move.Down)
            return;
        local gap = b.x - a.x;
        local apart = gap < 0 || (gap == 0 && a.facing < 0) ? -1 : 1;
        local overlap = kSpacing - gap * apart;
        if (overlap <= 0) return;
        local half = overlap / 2;
        a.x -= apart * (overlap - half);
        b.x += apart * half;
    }

    function Referee() {
        if (winner >= 0) {
            if (++over >= kRoundOver) NextRound();
            return;
        }
        local a = fighters[0], b = fighters[1];
        if (--timer <= 0 || a.health == 0 || b.health == 0) {
            timer = timer < 0 ? 0 : timer;
            winner = a.health > b.health ? 0 : b.health > a.health ? 1 : 2;
            if (winner < 2) fighters[winner].wins++;
            over = 0;
            SaveRecord();
        }
    }

    function NextRound() {
        ++round;
        winner = -1;
        over = 0;
        timer = roundLength;
        fighters[0].Reset(1);
        fighters[1].Reset(-1);
        sounds.Play("round");
    }

    function Hash() {
        local h = HashWord(HashWord(HashWord(0x811C9DC5, frame), round), timer);
        h = HashWord(HashWord(HashWord(h, over), winner), effects.started);
        return fighters[1].Hash(fighters[0].Hash(h));
    }

    // Each line reaches the file whole, at once: however the program ends, the file holds whole
    // lines, and a forced end loses at most the line being made. A line the disk takes only in
    // part (a full disk, a file-size limit) is taken back: the file keeps the frames before it,
    // the demo says so once, with the system's reason, and writes no more of it, and the match
    // goes on.
    function WriteLine(text) {
        local b = blob();
        foreach (c in text) b.writen(c, 'c');
        local whole = hashOut.tell();
        local written = false, failure = "io error";
        try {
            hashOut.writeblob(b);
            written = hashOut.flush() != null;
        } catch (e) {
            failure = e;
        }
        if (written) return;
        local why = ::libmise.WriteFailure(hashOut);
        ::libmise.ShortenFile(hashOut, whole);
        hashOut = null;
        Say("the hash file \"" + ::demo.settings.hash + "\" could not be written whole ("
            + (why != null ? why : failure) + "); it keeps the frames written before");
    }

    // A match that played no frame has nothing to keep: a record an earlier one left stays. A
    // save that the folder will refuse (its folder gone, the file no longer the demo's to
    // replace), or that is not made because the record's name now leads to a file the demo
    // needs, is not tried, and says so once, with the reason, until one succeeds again; a save
    // that fails as it writes (a full disk) says why itself. The match goes on either way. What
    // the name leads to is judged just before the save: a link made between the two is not
    // caught.
    function SaveRecord() {
        if (!record || frame == 0) return;
        local clash = RecordClash(::demo.settings, hashIdentity);
        if (clash != null) {
            recordSaved = false;
            if (!saveFailed)
                Say("the record file \"" + recordTo + "\" is not saved: " + clash);
            saveFailed = true;
            return;
        }
        local why = WriteProblem(recordTo, true);
        recordSaved = why == null && record.Save(recordTo, kReplayGame);
        if (recordSaved || saveFailed) {
            saveFailed = !recordSaved;
            return;
        }
        saveFailed = true;
        if (why != null) Say("the record file \"" + recordTo + "\" could not be saved: " + why);
    }

    // The demo ends: what is recorded so far is kept, and the hashes reach the disk.
    function Finish() {
        if (finished) return;
        finished = true;
        SaveRecord();
        if (streaming) node.EndStreaming();
        if (hashOut) hashOut.flush();
    }
}
