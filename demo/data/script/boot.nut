// The demo game: two fighters in front of coloured tiles that drift across the screen, drawn
// through the renderer's command slots. With demo.ini beside the program ([demo] frames=N) it
// ends itself after N updates; settings.nut lists its other settings.

const kScreenWidth = 1280;
const kScreenHeight = 720;
const kTileSize = 64;     // the painted canvas the tiles show
const kTileScale = 1.5;   // tiles are drawn at 96 x 96
const kLastAnswers = 120; // updates a network match stays after its last frame
const kWatcherWait = 3600; // updates a joining machine stays at most for its spectator
const kNoticeShown = 180; // updates a network match's end notice stays before the demo ends

::demo <- {
    frame = 0,
    exitAfter = 0,  // demo.ini's frames, read with the fight's other settings
    settings = null, // demo.ini, read and checked by the fight before it opens any file
    tiles = [],
    fight = null,
    hud = null,
    title = null,
    ending = -1,    // updates since the last frame of a network match, or since its notice
    endAfter = 0,   // and how many of them it lasts
    broken = true,  // the boot or the last update stopped with an error: the next update ends
};

SetWindowText("Kestrel demo");

function Wrap(value, range) {
    return ((value % range) + range) % range;
}

// One tile: start position, speed in pixels per update and colour. The position is a function
// of the frame number alone, so every run draws the same picture at the same update.
class Tile {
    x0 = 0; y0 = 0; vx = 0; vy = 0;
    sprite = null;

    constructor(x, y, speedX, speedY, red, green, blue) {
        x0 = x; y0 = y; vx = speedX; vy = speedY;
        if (!("Sprite" in tarn)) return;
        sprite = tarn.Sprite();
        sprite.Init(::demo.canvas, 0, 0, kTileSize, kTileSize);
        sprite.sx = kTileScale;
        sprite.sy = kTileScale;
        sprite.red = red;
        sprite.green = green;
        sprite.blue = blue;
        sprite.blend = 0;
        sprite.ConnectRenderSlot(tarn.renderer.slot.stage, ::demo.tiles.len());
        Place(0);
    }

    // Positions wrap around inside the screen.
    function Place(frame) {
        local span = (kTileSize * kTileScale).tointeger();
        local x = Wrap(x0 + vx * frame, kScreenWidth - span);
        local y = Wrap(y0 + vy * frame, kScreenHeight - span);
        if (sprite) {
            sprite.x = x;
            sprite.y = y;
        }
    }
}

// The renderer: a canvas target painted by a glow filter (a bright pass over an empty source
// with a negative threshold lights every pixel), and the stage slot where the tiles draw it.
if ("renderer" in tarn) {
    local renderer = tarn.renderer;
    local paint = renderer.CreateCommandSlot("paint");
    renderer.CreateCommandSlot("stage");

    ::demo.canvas <- tarn.RenderTarget();
    ::demo.canvas.Create(kTileSize, kTileSize);
    ::demo.dark <- tarn.RenderTarget();
    ::demo.dark.Create(kTileSize, kTileSize);
    ::demo.glow <- tarn.Filter();
    ::demo.glow.InitBloom(::demo.dark, kTileSize, 1, 4.0, 2.0, 1.0, -1.0);
    ::demo.canvas.ConnectRenderSlot(paint, 0, true);
    ::demo.glow.ConnectRenderSlot(paint, 1);
    ::demo.canvas.ConnectRenderSlot(paint, 2, false);

    renderer.CompileFile("data/script/render.nut");
    renderer.SetRenderFunction("RenderDemo");

    ::demo.tiles.append(Tile(100, 80, 4, 2, 1.0, 0.25, 0.25));
    ::demo.tiles.append(Tile(600, 300, -3, 3, 0.25, 1.0, 0.25));
    ::demo.tiles.append(Tile(900, 500, 2, -1, 0.25, 0.25, 1.0));
}

function DemoUpdate() {
    local demo = ::demo;
    demo.frame++;
    foreach (tile in demo.tiles)
        tile.Place(demo.frame);
    if (demo.ending >= 0) {
        // The other machines may still wait for this one's last frames, or the player reads
        // why the match ended.
        // A spectator that has not yet got the whole match from this machine is waited for,
        // a while.
        if (++demo.ending >= demo.endAfter
            && (!demo.fight.WaitsForWatcher() || demo.ending >= kWatcherWait))
            ::ExitGame();
        return;
    }
    // The error that stopped the boot script or the last update reached the console, with
    // the line that found it: the demo ends.
    if (demo.broken) {
        ::ExitGame();
        return;
    }
    demo.broken = true;
    local fight = demo.fight;
    fight.Await();
    if (fight.notice == null && demo.title) {
        if (demo.title.Update()) {
            demo.broken = false;
            return;
        }
        demo.title = null;
        demo.hud.Start();
    }
    fight.Update();
    if (fight.notice != null) {
        // Network play cannot go on: its notice stays a while, over the match as it stands.
        if (demo.title) {
            demo.title.End();
            demo.title = null;
            demo.hud.Start();
        }
        demo.ending = 0;
        demo.endAfter = kNoticeShown;
    }
    demo.hud.Show(fight);
    demo.broken = false;
    if (demo.ending >= 0) return;
    // A network match counts the frames both machines played, which may lag the updates.
    if (demo.exitAfter > 0 && fight.frame >= demo.exitAfter) {
        fight.Finish();
        if (fight.node) {
            demo.ending = 0;
            demo.endAfter = kLastAnswers;
        } else {
            ::ExitGame();
        }
    }
}

tarn.SetGlobalUpdateFunction(DemoUpdate);

// The title, then the fight in front of the tiles: its rules are in fight.nut, its health bars
// and texts in hud.nut. A fighter, replay or document that does not load, or a setting that
// makes no sense, stops this script with an error that names where it was found, and the first
// update ends the demo.
foreach (name in ["fight", "hud", "title"])
    if (!tarn.CompileFile("data/script/" + name + ".nut", getroottable()))
        throw "data/script/" + name + ".nut did not load";
::demo.fight = FightScene();
// A fight that cannot start has said why; the first update ends the demo.
if (::demo.fight.refused) return;
::demo.hud = Hud();
::demo.title = Title();
::demo.broken = false;
