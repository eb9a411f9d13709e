#pragma once

#include "platform/files/GameFolder.h"

#include <string>

namespace VL4 {

// A file's place in the game folder, found once: its folder, open, reached from the game folder
// without ever leaving it, and its name there. Every later step on the file goes through that
// folder's descriptor (the *at system calls), so a folder on the way that someone replaces
// meanwhile (by a link out of the game folder, say) cannot lead the step elsewhere. Links inside
// the game folder are followed, as the system follows them.
class GameFolderPlace {
public:
    GameFolderPlace() = default;
    ~GameFolderPlace();
    GameFolderPlace(const GameFolderPlace&) = delete;
    GameFolderPlace& operator=(const GameFolderPlace&) = delete;

    // Finds the place of diskPath, which IsInsideGameFolder must allow for `use`. For Contents a
    // link as the last name is followed to the name it leads to, which must lie in the game
    // folder and be allowed too. False, with no place, where the folder cannot be reached
    // without leaving the game folder or is no folder; *why then says why: the game folder
    // rule's refusal, or the system's reason.
    bool Find(const std::string& diskPath, GameFolderUse use, std::string* why = nullptr);

    // The folder, opened for reading (for its names, and to flush it to disk).
    int Folder() const { return folder_; }
    // The file's name in Folder().
    const std::string& Name() const { return name_; }

private:
    int folder_ = -1;
    std::string name_;
};

} // namespace VL4
