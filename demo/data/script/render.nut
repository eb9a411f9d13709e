// The demo's frame, in the render VM: paint the canvas, then draw the stage over a cleared
// screen, then the stage's tile map and the actors. Copy blending: the tiles replace what is below them.

function RenderDemo() {
    SetBlend(0);
    SetAlphaTest(false);
    SetZTest(false);
    SetZWrite(false);
    paint.Execute();
    stage.Execute();
    if ("map" in getroottable())
        map.Execute();
    // Actors facing left are drawn mirrored, so neither winding is culled.
    SetCulling(0);
    if ("actors" in getroottable())
        actors.Execute();
}
