// The stage: a tile map written at build time into data/stage/ (a document holding one tile-map
// layer, its chip file and tile picture), drawn behind the fighters through the engine's tile
// map. The fighters stand on the top of its ground chips.

const kGroundChip = 1;

class Stage {
    document = null;
    map = null;
    slot = null;

    constructor(floor) {
        local name = "data/stage/stage.mise";
        document = libmise.LoadMise(name);
        // The document is hidden: only the tile map draws its layer, through its own slot.
        if (document.pl.BeginStage(0) < 0 || !("map" in document) || !document.map.layout)
            throw "the stage " + name + " has no tile map";
        local layout = document.map.layout;
        map = tarn.Map2D();
        local ground = { top = null };
        map.CreateEvent(layout, function(chip, x0, y0, x1, y1) {
            if (chip == kGroundChip && (top == null || y0 < top)) top = y0;
        }, ground);
        if (ground.top != floor)
            throw "the stage's ground is at " + ground.top + ", the fighters stand at " + floor;
        if ("renderer" in tarn) {
            slot = tarn.renderer.CreateCommandSlot("map");
            map.ConnectRenderSlot(layout, slot, 0, 0, 0);
        }
    }
}
