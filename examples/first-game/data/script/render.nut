// The renderer's frame, in the render VM: the command slot "stage", where the camera and the
// hero draw.
function Render() {
    // A hero facing left is drawn mirrored, which turns its corners the other way round: the
    // default culling (2, counter-clockwise) would drop it, so no side is culled.
    SetCulling(0);
    stage.Execute();
}
