// A first game: a picture and two texts (a document), a yellow square the arrow keys move (an
// actor), a sound at the start. It ends itself after 120 updates (two seconds) or on Escape. The
// first run records the arrow keys into first-game.rep; later runs play that recording back.

// The picture and the texts: the document data/doc/screen.mse, shown while it is staged.
::screen <- ::libmise.LoadMise("data/doc/screen.mse");
::screen.pl.BeginStage(0);

// The hero: an actor playing data/chr/hero.anm, drawn where the render function (Render, in
// data/script/render.nut) runs the command slot "stage". The camera shows the screen's pixels.
local stage = tarn.renderer.CreateCommandSlot("stage");
tarn.renderer.CompileFile("data/script/render.nut");
tarn.renderer.SetRenderFunction("Render");
::camera <- tarn.Camera2D();
::camera.ConnectRenderSlot(stage, 0);
::group <- tarn.Actor2DGroup();
::group.SetCamera(::camera);
::manager <- tarn.Actor2DManager();
::manager.Init(::group);
::manager.LoadAnimationData("data/chr/hero.anm", null);
::hero <- ::manager.CreateActor2D(640, 600, 1, function(unused) { this.SetMotion(1, 0); }, null);
::hero.ConnectRenderSlot(stage, 1);

// The sound, once. What plays must be kept: a player let go of stops.
::beep <- tarn.SoundPlayer();
::beep.Open("data/sound/start.wav");
::beep.Play(true);

// The player's input: the keyboard (arrows, Z X C A S D) read as one device, once an update.
// A replay of the first run, when there is one, plays into it: Load, then SetDevice, then
// BeginPlay, in that order. Otherwise this run is recorded, and saved when the game ends.
const kGameId = 1;
::pad <- tarn.InputSingle();
::recorder <- tarn.InputRecorder();
::replaying <- ::recorder.Load("first-game.rep", kGameId);
::recorder.SetDevice(0, ::pad);
if (::replaying) ::recorder.BeginPlay(0); else ::recorder.BeginRecord(0);

// Each update: the pad moves the hero, which faces the way it goes; the document's time steps
// one frame; after 120 updates, or on Escape, the game ends.
::updates <- 0;
tarn.SetGlobalUpdateFunction(function() {
    ::pad.Update();
    ::hero.vx = ::pad.x > 0 ? 4 : ::pad.x < 0 ? -4 : 0;
    if (::hero.vx != 0) ::hero.direction = ::hero.vx > 0 ? 1 : -1;
    ::group.Update();
    ::screen.pl.IncrementFrame();
    if (++::updates >= 120 || tarn.IsKeyDown(1)) {
        if (!::replaying) ::recorder.Save("first-game.rep", kGameId);
        ExitGame();
    }
});
