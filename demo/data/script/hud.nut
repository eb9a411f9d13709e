// The fight's heads-up display: a document (data/doc/hud.mse, made when the program is built)
// that shows both fighters' health bars, the seconds left in the round and the result. The
// document library draws it over the engine's picture; Show sets what changed since the last
// frame, so a text is laid out again only when it reads differently.

class Hud {
    doc = null;
    shown = null;   // health, health, seconds, winner as last shown

    // Loaded now, so that a document that does not load stops the demo at once; shown from Start.
    constructor() {
        doc = ::libmise.LoadMise("data/doc/hud.mse");
        shown = [-1, -1, -1, -2];
    }

    function Start() {
        doc.pl.BeginStage(0);
    }

    // The scene's fighters, timer and winner as they stand after this frame.
    function Show(scene) {
        local state = [scene.fighters[0].health, scene.fighters[1].health,
                       (scene.timer + 59) / 60, scene.winner];
        if (state[0] != shown[0]) Bar(doc.kiteHealth, state[0]);
        if (state[1] != shown[1]) Bar(doc.rookHealth, state[1]);
        if (state[2] != shown[2]) doc.timer.layout.SetText(state[2].tostring());
        if (state[3] != shown[3]) doc.result.layout.SetText(Result(state[3]));
        shown = state;
    }

    // A full bar is 480 pixels: 60 times the 8-pixel picture.
    function Bar(layer, health) {
        layer.layout.scale_x = 60.0 * health / kFullHealth;
    }

    function Result(winner) {
        switch (winner) {
        case 0: return "KITE WINS";
        case 1: return "ROOK WINS";
        case 2: return "DRAW";
        }
        return "";
    }
}
