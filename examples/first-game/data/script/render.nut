// The renderer's frame, in the render VM: the command slot "stage", where the camera and the
// hero draw.
function Render() {
    stage.Execute();
}
