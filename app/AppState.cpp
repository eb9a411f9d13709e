/*
 * Holds the single process-wide AppState, constructed on the first GetAppState call.
 */
#include "app/AppState.h"

#include "port/os/Window.h"

AppState& GetAppState() {
    static AppState state;
    return state;
}
