#pragma once
// Watches a folder for the names that appear in it, as a test that must see what a program made
// there (a file it should never have begun) watches it.
#include <string>
#include <vector>

namespace TestSupport {

class FolderWatch {
public:
    // Watches `folder` for files made there or moved in from now on.
    explicit FolderWatch(const std::string& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // False when the system gives no watch.
    bool Watching() const { return m_watch >= 0; }

    // The names that appeared since the watch began, or since the last call, in order.
    std::vector<std::string> Appeared();

private:
    int m_watch = -1;
};

} // namespace TestSupport
