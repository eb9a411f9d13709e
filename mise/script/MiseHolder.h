#pragma once
// One document loaded by a script: its data, the controller over it, the player, and the
// script environment table the player was attached to. Members are destroyed player first,
// then controller, then data, so nothing outlives what it points into.
#include "mise/model/MiseData.h"
#include "mise/player/MiseController.h"
#include "mise/player/Player.h"
#include "sqrat/Table.h"

#include <memory>

namespace Mise {

class ScriptAPI;

class MiseHolder {
public:
    MiseHolder() : controller(&data) {}
    ~MiseHolder() {
        // The environment outlives the player's hold so that detaching it finds it whole.
        player.reset();
    }
    MiseHolder(const MiseHolder&) = delete;
    MiseHolder& operator=(const MiseHolder&) = delete;

    MiseData data;
    MiseController controller;
    // The table handed to the script; held here so that only script references count as added.
    Sqrat::Table table;
    std::unique_ptr<Player> player;
    // Compared only: the instance whose Update advances this document.
    const ScriptAPI* owner = nullptr;
};

} // namespace Mise
