// A first game: a picture and a text (a document), a yellow square the arrow keys move (an
// actor), a sound at the start. It ends itself after two seconds, or at once on Escape.

// The picture and the text: the document data/doc/screen.mse, shown while it is staged.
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

// Each update: Right and Left move the hero; after 120 updates, or on Escape, the game ends.
::updates <- 0;
tarn.SetGlobalUpdateFunction(function() {
    ::hero.vx = tarn.IsKeyDown(205) ? 4 : tarn.IsKeyDown(203) ? -4 : 0;
    ::group.Update();
    if (++::updates >= 120 || tarn.IsKeyDown(1)) ExitGame();
});
