// The effects of blows: particle effects written at build time into data/effect/, started where
// a blow lands. Each plays in an actor of its own, let go a fixed number of frames after it
// started, so what the match holds never depends on how fast the effect runtime runs.

const kEffectFrames = 30;   // longer than either effect lives

class Effects {
    manager = null;
    ids = null;        // name -> the effect's id in the manager
    slot = null;
    live = null;       // [actor, frames left] for each effect still shown
    started = 0;       // effects started in the match

    constructor(group, renderSlot) {
        manager = tarn.Actor2DManager();
        manager.Init(group);
        ids = {};
        foreach (i, name in ["spark", "guard"]) {
            local path = "data/effect/" + name + ".bmb";
            if (!manager.LoadBMBinary(i + 1, path)) throw "the effect " + path + " did not load";
            ids[name] <- i + 1;
        }
        slot = renderSlot;
        live = [];
    }

    // The effect of that name ("spark" or "guard") at (x, y).
    function Start(name, x, y) {
        ++started;
        local actor = manager.CreateActorBM(x, y, 1, function(id) { this.SetMotion(id, 0); },
                                            ids[name]);
        if (!actor) return;
        // In front of both fighters.
        if (slot) actor.ConnectRenderSlot(slot, 2);
        live.append([actor, kEffectFrames]);
    }

    // One frame of the match: effects that have had their time go.
    function Update() {
        if (live.len() == 0) return;
        local kept = [];
        foreach (entry in live) {
            if (--entry[1] > 0)
                kept.append(entry);
            else
                entry[0].Release();
        }
        live = kept;
    }
}
