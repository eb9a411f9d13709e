// The demo game: coloured tiles drift across the screen, drawn through the renderer's command
// slots, and actors walk into walls below them. With demo.ini beside the program ([demo]
// frames=N) it ends itself after N updates.

const kScreenWidth = 1280;
const kScreenHeight = 720;
const kTileSize = 64;     // the painted canvas the tiles show
const kTileScale = 1.5;   // tiles are drawn at 96 x 96

::demo <- {
    frame = 0,
    exitAfter = tarn.GetPrivateProfileInt("demo", "frames", 0, "demo.ini"),
    tiles = [],
    actors = null,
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

// The actor scene: a manager makes actors into a group that has a collision world and a camera.
// Walls stand at x = 160 and x = 520 (20 wide, 160 tall, centred at y = 620); a walker starting at
// x = 340 walks right at 8 pixels an update until the right wall stops it, another starting at
// x = 300 walks left at 2 pixels an update. They draw through the "actors" slot after the tiles,
// under the camera's pixel view of the screen.
class ActorScene {
    group = null;
    manager = null;
    camera = null;
    slot = null;
    order = 0;

    constructor(animation) {
        local world = tarn.World2D();
        world.Init(-2048, -2048, 0, 2048, 2048, 0);
        group = tarn.Actor2DGroup();
        group.SetWorld(world);
        camera = tarn.Camera2D();
        group.SetCamera(camera);
        manager = tarn.Actor2DManager();
        manager.Init(group);
        if (!manager.LoadAnimationData(animation, null)) {
            print("demo: no actors (" + animation + " did not load)\n");
            return;
        }
        slot = tarn.renderer.CreateCommandSlot("actors");
        camera.ConnectRenderSlot(slot, order++);
        Wall(160, 620);
        Wall(520, 620);
        Walker(340, 660, 8);
        Walker(300, 580, -2);
    }

    // Walls are in collision group 1, which walkers' masks stop at.
    function Wall(x, y) {
        local wall = manager.CreateActor2D(x, y, 1, function(unused) {
            this.SetMotion(2, 0);
            this.callbackGroup = 1;
        }, null);
        wall.ConnectRenderSlot(slot, order++);
    }

    function Walker(x, y, speed) {
        local walker = manager.CreateActor2D(x, y, speed < 0 ? -1 : 1, function(speed) {
            this.SetMotion(1, 0);
            this.collisionMask = 1;
            this.vx = speed;
        }, speed);
        walker.ConnectRenderSlot(slot, order++);
    }

    function Update() {
        manager.Update();
        group.Update();
    }
}

if ("renderer" in tarn)
    ::demo.actors = ActorScene("data/chr/actors.anm");

function DemoUpdate() {
    local demo = ::demo;
    demo.frame++;
    foreach (tile in demo.tiles)
        tile.Place(demo.frame);
    if (demo.actors)
        demo.actors.Update();
    if (demo.exitAfter > 0 && demo.frame >= demo.exitAfter)
        ::ExitGame();
}

tarn.SetGlobalUpdateFunction(DemoUpdate);
