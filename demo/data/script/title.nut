// The title before the match: a document (data/doc/title.mse, made when the program is built)
// that shows the stage through the renderer, the game's name and the fighters. It stays for
// demo.ini's [demo] title=N updates (120 when not given; 0 skips it), the match's first frame
// following in the next, or until the first player's attack button.

class Title {
    doc = null;
    left = 0;
    pad = null;

    constructor() {
        left = ::demo.settings.title;
        if (left <= 0) return;
        doc = ::libmise.LoadMise("data/doc/title.mse");
        doc.pl.BeginStage(0);
        pad = MakePad(null, 0);
        // The document shows the stage itself, over its backdrop.
        if ("renderer" in tarn) tarn.renderer.SetRenderFunction("");
    }

    // One update; false once the title is over (it then lets its document go).
    function Update() {
        if (!doc) return false;
        pad.Update();
        if (left-- > 0 && pad.b0 != 1) return true;
        End();
        return false;
    }

    // The title goes before its time: the match shows again.
    function End() {
        if (!doc) return;
        doc = null;
        if ("renderer" in tarn) tarn.renderer.SetRenderFunction("RenderDemo");
    }
}
