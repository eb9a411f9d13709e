// The demo's frame, in the render VM: paint the canvas, then draw the stage over a cleared
// screen. Copy blending: the tiles replace what is below them.

function RenderDemo() {
    SetBlend(0);
    SetAlphaTest(false);
    SetZTest(false);
    SetZWrite(false);
    paint.Execute();
    stage.Execute();
}
