// demo.ini, [demo], read and checked by ReadDemoSettings before the fight opens, makes or
// empties any file (a number is a whole number in its range, written in digits and nothing
// else; a number out of its range, an empty address or a file that cannot be read or written
// stops the demo with a line that names it; ReadDemoSettings says what else is refused):
//   frames=N      end the demo after N frames of the match (0: never), read here for boot.nut
//   replay=FILE   play both fighters from this replay instead of the keyboard
//   record=FILE   record both fighters' input and save it there whenever a round ends and when
//                 frames=N ends the demo
//   hash=FILE     write a line for every frame into this file: the frame, the state hash, both
//                 fighters' health, the frames left in the round, the winner (-1 while the
//                 round is on, 2 for a draw) and the effects of blows started so far; a file
//                 that another game writes already stops the demo (fight.nut, HoldHashFile)
//   round=N       seconds in a round (60); over the network, the host's rounds are played, and
//                 a replay plays the rounds its record was played with, when the record says
//   title=N       updates the title stays (120), read by title.nut
//   net=host      play over the network, Kite on this machine: wait for the other at port=N
//   net=join      play over the network, Rook on this machine: join address=HOST at port=N
//                 (the keyboard, or replay=FILE's first slot, is this machine's fighter; record=
//                 saves the whole match, both fighters); with watchport=M a spectator may watch
//                 through this machine at port M
//   net=watch     watch the match of the joining machine at address=HOST, port=M

// The longest setting the demo takes. The settings reader hands over at most 255 bytes, and stops
// before a double-byte character that would not fit whole: a value of 254 bytes or more may have
// been cut, and a part of a name or a number is never used.
const kLongestSetting = 253;

// A setting of demo.ini's [demo] section as it is written, or `fallback` when it is not there at
// all. No line of the file holds a line break, so the default asked for says which it was. The
// file may be saved as UTF-8, as editors on Linux save it, or as Shift-JIS; either way the value
// comes as the game's text, Shift-JIS, whose names reach the files a file manager shows by them.
// A value Shift-JIS cannot spell would name no file the game can reach.
function DemoSetting(key, fallback) {
    local text = tarn.GetProfileText("demo", key, "\n", "demo.ini");
    if (text == null)
        throw key + " holds a character that Shift-JIS, the game's code page, cannot hold";
    if (text == "\n") return fallback;
    if (text.len() <= kLongestSetting) return text;
    throw key + " is too long (the demo takes a setting of at most 253 bytes)";
}

// A number of demo.ini: `fallback` when it is not there, else its decimal digits, which must
// make a whole number from low to high with nothing after them.
function DemoNumber(key, fallback, low, high = 2147483647) {
    local text = DemoSetting(key, null);
    if (text == null) return fallback;
    local value = text == "" ? -1 : 0;
    foreach (c in text) {
        local digit = c - '0';
        if (digit < 0 || digit > 9 || value > (high - digit) / 10) {
            value = -1;
            break;
        }
        value = value * 10 + digit;
    }
    if (value >= low) return value;
    throw key + " is a whole number from " + low + " to " + high + ", not \"" + text + "\"";
}

// The folder part of a setting's name, up to its last separator as the disk finds it: the
// second byte of a double-byte character is none. "" for a name in the game folder itself.
function FolderOf(path) {
    local folder = "", i = 0, n = path.len();
    while (i < n) {
        local c = path[i] & 0xFF;
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            i += 2;
            continue;
        }
        if (c == '/' || c == '\\') folder = path.slice(0, i);
        ++i;
    }
    return folder;
}

// Why the demo cannot write the file at `path` where it stands, as it writes it (`whole`: saved
// whole, as the record is; else written as it goes, as the hash file is); null when it can. The
// reason is the system's own, or the game folder's rule; a folder that keeps another user's file
// from a save says so. The file is left as it was, and one that was not there is not made.
function WriteProblem(path, whole) {
    local folder = FolderOf(path);
    local found = ::libmise.GetFileAttributes(folder == "" ? "." : folder);
    if (found == -1 || (found & 0x10) == 0) return "there is no folder " + folder;
    if (::libmise.GetFileIdentity(path) == null)
        return "its name is longer than the disk takes (255 bytes in UTF-8)";
    found = ::libmise.GetFileAttributes(path);
    if (found != -1 && (found & 0x10) != 0) return "it is a folder";
    return ::libmise.WriteFailure(path, whole);
}

// The files the game itself needs, each with its identity as the disk finds it now.
function OwnFiles() {
    local own = [];
    foreach (name in ["demo.ini", "kst", "kst.pak", "kstb.pak", "kst.pub"])
        own.append({ name = name, identity = ::libmise.GetFileIdentity(name) });
    return own;
}

// A file the demo writes, `what` at `path`, can be written where it stands, as it writes it.
function CheckWritable(what, path, whole) {
    local why = WriteProblem(path, whole);
    if (why != null) throw what + " \"" + path + "\" cannot be written: " + why;
}

// The most of demo.ini the settings reader takes: it reads a longer file as no file at all.
const kLongestDemoIni = 4194304;

// Whether the game folder lists an entry named demo.ini that is no folder, whatever it leads to.
function DemoIniListed() {
    local search = ::libmise.FindFirstFile("demo.ini");
    if (search == null) return false;
    ::libmise.FindClose(search);
    return true;
}

// demo.ini, when it is there, is a regular file the demo may read, and the settings reader takes
// it whole: any other would start the demo without its settings.
function CheckDemoIni() {
    local found = ::libmise.GetFileAttributes("demo.ini");
    local why = null;
    if (found == -1) {
        // A link that leads nowhere has no attributes, but the folder still lists it.
        if (DemoIniListed()) why = "it is a symbolic link that leads to no file";
    } else if ((found & 0x10) != 0) {
        why = "it is a folder";
    } else {
        try {
            local ini = file("demo.ini", "rb");
            local size = ini.len();
            ini.close();
            // A length beyond the script's integers reads as negative.
            if (size < 0 || size > kLongestDemoIni)
                why = "it is larger than the 4 MiB the settings reader takes";
        } catch (e) {
            why = "it is not a regular file the demo may read";
        }
    }
    if (why != null) throw "demo.ini cannot be read: " + why;
}

// Every setting of demo.ini, read and checked before the demo opens, makes or empties a file: a
// setting it cannot use stops it with a line that names the setting, and every file stays as it
// was. A demo.ini that is there but cannot be read is no demo without settings. A file the game
// itself needs, or one file named by two settings, is refused: writing it would lose the other.
// The files themselves are compared, as the disk finds them, so no spelling (an absolute path,
// a link or a hard link, `..` out of a folder and back) passes for another file.
function ReadDemoSettings() {
    CheckDemoIni();
    local s = {
        frames = DemoNumber("frames", 0, 0),
        // The round's updates stay an integer. Null when demo.ini sets no length.
        round = DemoNumber("round", null, 1, 35791394),
        title = DemoNumber("title", 120, 0),
        net = DemoSetting("net", ""),
        port = 0,
        address = "",
        watchport = 0,
        replay = DemoSetting("replay", ""),
        record = DemoSetting("record", ""),
        hash = DemoSetting("hash", ""),
    };
    if (s.net != "") {
        if (s.net != "host" && s.net != "join" && s.net != "watch")
            throw "net is host, join or watch, not " + s.net;
        s.port = DemoNumber("port", 0, 1, 65535);
        if (s.port == 0)
            throw "network play needs a port (1 to 65535)";
        if (s.net == "join") s.watchport = DemoNumber("watchport", 0, 1, 65535);
        s.address = DemoSetting("address", "127.0.0.1");
        if (s.address == "" && s.net != "host")
            throw "address is empty; network play needs the other machine's address";
    }
    local own = OwnFiles();
    local named = [];
    foreach (key in ["replay", "record", "hash"]) {
        local value = s[key];
        if (value == "") continue;
        // Without its folder a replay does not load and a record or hash file is not written:
        // the checks below say so.
        local identity = ::libmise.GetFileIdentity(value), setting = key + "=" + value;
        if (identity == null) continue;
        foreach (needed in own)
            if (needed.identity == identity)
                throw setting + " names " + needed.name + ", a file the game itself needs";
        foreach (other in named)
            if (other.identity == identity)
                throw other.setting + " and " + setting + " name the same file";
        named.append({ setting = setting, identity = identity });
    }
    if (s.record != "") CheckWritable("the record file", s.record, true);
    if (s.hash != "") CheckWritable("the hash file", s.hash, false);
    return s;
}

// The replay and the hash file of settings `s`, each with its identity as the disk finds it now.
function PlayedFiles(s) {
    local files = [];
    if (s.replay != "")
        files.append({ what = "the replay " + s.replay,
                       identity = ::libmise.GetFileIdentity(s.replay) });
    if (s.hash != "")
        files.append({ what = "the hash file " + s.hash,
                       identity = ::libmise.GetFileIdentity(s.hash) });
    return files;
}

// What the record file now leads to that a save of it must not replace, checked again before
// each save, as the start checked it: a name the start accepted may since have been made a link
// (or its folder one) to a file the game needs, to the replay being played or to the hash file
// being written. `writing`: the identity of the hash file the demo opened, which stays the one
// it writes whatever its name leads to later (null without one); as the demo holds it open, no
// other file can take its identity meanwhile. Null when the record leads to none of them, and
// when the disk finds no file for its name at all (the save then fails and says why).
function RecordClash(s, writing) {
    local identity = ::libmise.GetFileIdentity(s.record);
    if (identity == null) return null;
    foreach (needed in OwnFiles())
        if (needed.identity == identity)
            return "it now leads to " + needed.name + ", a file the game itself needs";
    foreach (file in PlayedFiles(s))
        if (file.identity == identity) return "it now leads to " + file.what;
    if (writing != null && writing == identity) return "it now leads to the hash file " + s.hash;
    return null;
}
