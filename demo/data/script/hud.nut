// The fight's heads-up display: a document (data/doc/hud.mse, made when the program is built)
// that shows both fighters' health bars, the seconds left in the round, the result, and in
// network play what the match waits for or why it ended. The document library draws it over
// the engine's picture; Show sets what changed since the last frame, so a text is laid out
// again only when it reads differently.

class Hud {
    doc = null;
    shown = null;   // health, health, seconds, winner, notice as last shown

    // Loaded now, so that a document that does not load stops the demo at once; shown from Start.
    constructor() {
        doc = ::libmise.LoadMise("data/doc/hud.mse");
        shown = [-1, -1, -1, -2, ""];
    }

    function Start() {
        doc.pl.BeginStage(0);
    }

    // The scene's fighters, timer and winner as they stand after this frame.
    function Show(scene) {
        local kite = scene.fighters[0].health, rook = scene.fighters[1].health;
        local seconds = (scene.timer + 59) / 60, winner = scene.winner;
        local notice = scene.notice != null ? scene.notice : scene.status;
        if (kite != shown[0]) Bar(doc.kiteHealth, kite);
        if (rook != shown[1]) Bar(doc.rookHealth, rook);
        if (seconds != shown[2]) doc.timer.layout.SetText(seconds.tostring());
        if (winner != shown[3]) doc.result.layout.SetText(Result(winner));
        if (notice != shown[4]) doc.notice.layout.SetText(notice);
        shown[0] = kite;
        shown[1] = rook;
        shown[2] = seconds;
        shown[3] = winner;
        shown[4] = notice;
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
