// The System's asynchronous tasks: run on the workers, their completions run as frame tasks.
#include "engine/system/System.h"
#include "engine/system/SystemThreads.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace Tarn {

class System::Completion {
public:
    explicit Completion(Sqrat::Function function) : function_(std::move(function)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    void Run(bool outcome) {
        if (function_.IsNull()) return;
        try {
            function_.Execute(static_cast<SQInteger>(outcome ? 1 : 0));
        } catch (const Sqrat::Exception&) {
            // The VM's error handler has reported it; the other frame tasks still run.
        }
    }
    Sqrat::Function& Function() { return function_; }

private:
    Sqrat::Function function_;
};

void System::AsyncTask::operator()() {
    bool outcome = false;
    if (task) {
        try {
            outcome = task();
        } catch (...) {
            outcome = false;
        }
    }
    // The task's captures die here on the worker; the completion goes on by move only.
    task = nullptr;
    if (completion) owner->Complete(std::move(completion), outcome);
}

void System::ReservedTask1(AsyncTaskFunction, Sqrat::Object) {}

void System::ReservedTask2(AsyncTaskFunction, Sqrat::Object) {}

void System::RunAsync(AsyncTaskFunction task, Sqrat::Object completion) {
    AsyncTask record;
    record.owner = this;
    record.task = std::move(task);
    if (completion.GetType() == OT_CLOSURE && !scriptTable_.IsNull()) {
        std::lock_guard lock(asyncMutex_);
        if (!shutDown_) {
            record.completion =
                std::make_shared<Completion>(Sqrat::Function(scriptTable_, completion));
            pending_.insert(record.completion);
        }
    }
    boost::asio::post(threads_->service, std::move(record));
}

// Worker thread: the completion becomes a one-shot frame task unless the System is shut down,
// in which case it never runs and its handles were already given back by Shutdown.
void System::Complete(std::shared_ptr<Completion> completion, bool outcome) {
    std::lock_guard lock(asyncMutex_);
    if (shutDown_) return;
    ConnectOneShotTask(updateSignal_, [this, completion = std::move(completion), outcome] {
        completion->Run(outcome);
        FinishCompletion(completion);
    });
}

// Game thread: the closure has run; its handles go now, whichever thread drops the slot later.
void System::FinishCompletion(const std::shared_ptr<Completion>& completion) {
    completion->Function().Release();
    std::lock_guard lock(asyncMutex_);
    pending_.erase(completion);
}

void System::ReleasePendingCompletions() {
    std::unordered_set<std::shared_ptr<Completion>> pending;
    {
        std::lock_guard lock(asyncMutex_);
        pending.swap(pending_);
    }
    for (const auto& c : pending)
        ReleaseScriptFunction(c->Function());
    for (const auto& c : pending)
        c->Function().Release();
}

std::size_t System::PendingCompletionCount() {
    std::lock_guard lock(asyncMutex_);
    return pending_.size();
}

} // namespace Tarn
