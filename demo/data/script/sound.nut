// The match's sounds, written at build time into data/sound/: effects for a blow, a guarded blow
// and the start of a round, played from memory, and music streamed from its Ogg Vorbis file,
// looping through the match (its loop points are in theme.sfl beside it). Sound never changes
// the match: the state hash knows nothing of it.

class Sounds {
    effects = null;    // name -> SoundPlayer
    music = null;

    constructor() {
        effects = {};
        local missing = [], failed = [];
        local check = tarn.FileReader();
        local Opened = function(player, path, ...) {
            if (vargv.len() ? player.Open(path, vargv[0]) : player.Open(path)) return true;
            if (check.OpenFromPackage(path))
                failed.append(path);
            else
                missing.append(path);
            return false;
        };
        foreach (name in ["hit", "guard", "round"]) {
            local player = tarn.SoundPlayer();
            if (Opened(player, "data/sound/" + name + ".wav")) effects[name] <- player;
        }
        local theme = tarn.StreamingSoundPlayer();
        if (Opened(theme, "data/sound/theme.ogg", true)) music = theme;
        if (missing.len() > 0) throw "the sound " + missing[0] + " is missing";
        // Without a sound device nothing opens and the demo plays silently; a sound that fails
        // where others open is damaged.
        if (failed.len() > 0 && (effects.len() > 0 || music))
            throw "the sound " + failed[0] + " did not load";
        if (music) music.Play();
    }

    function Play(name) {
        if (name in effects) effects[name].Play(true);
    }

    // The sounds that opened: four with a sound device, none without.
    function Count() {
        return effects.len() + (music ? 1 : 0);
    }
}
