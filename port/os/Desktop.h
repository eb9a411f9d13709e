#pragma once

// What the game window asks of the desktop as a whole. Main thread.
namespace port::os {

// The system pointer shapes a game can ask for.
enum class PointerShape {
    Arrow,
    IBeam,
    Wait,
    Crosshair,
    WaitArrow, // busy in the background: an arrow with a wait mark
    SizeNWSE,
    SizeNESW,
    SizeWE,
    SizeNS,
    SizeAll,
    No,
    Hand,
};

// The shape of a Windows system cursor id as scripts pass it (IDC_ARROW 32512, IDC_IBEAM 32513,
// IDC_WAIT 32514, IDC_CROSS 32515, IDC_SIZENWSE 32642 to IDC_SIZEALL 32646, IDC_NO 32648,
// IDC_HAND 32649, IDC_APPSTARTING 32650); the arrow for every other id.
PointerShape PointerShapeOfCursorId(int id);

// Shows the pointer in that system shape, the standard arrow unless another is named (the
// arrow also where the desktop has no such shape).
void ShowPointer(PointerShape shape = PointerShape::Arrow);
void HidePointer();
bool IsPointerShown();
// The shape ShowPointer last set, whether or not the desktop could draw it.
PointerShape CurrentPointerShape();

// While inhibited, neither the screen saver nor display power saving starts.
void InhibitScreenSaver(bool inhibit);

} // namespace port::os
