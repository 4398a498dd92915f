/*
 * Completion jobs run one at a time on a worker thread that the first Add starts. One mutex and
 * one condition variable are shared by adders, WaitFor and the worker, and every change of state
 * notifies all of them. Add blocks while kMaxWaiting jobs are queued. The worker notifies once
 * when it takes a job, which frees room, and again when the job is done. The destructor only sets
 * ending, and the worker returns only once the queue is empty, so jobs still queued run before the
 * join.
 */
#include "engine/file_finisher.h"

#include <chrono>
#include <exception>
#include <utility>

TFileFinisher::~TFileFinisher() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void TFileFinisher::Add(std::unique_ptr<TFileFinish> job) {
    if (!job)
        return;
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return waiting.size() < kMaxWaiting; });
    waiting.push_back(std::move(job));
    if (!thread.joinable())
        thread = std::thread([this] { Execute(); });
    changed.notify_all();
}

bool TFileFinisher::WaitFor(int ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms),
                            [this] { return waiting.empty() && !running; });
}

std::string TFileFinisher::FailureText() {
    std::lock_guard<std::mutex> guard(lock);
    return failure;
}

void TFileFinisher::Execute() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return ending || !waiting.empty(); });
        if (waiting.empty())
            return;
        std::unique_ptr<TFileFinish> job = std::move(waiting.front());
        waiting.pop_front();
        running = true;
        guard.unlock();
        changed.notify_all();  // room for another
        bool failed = false;
        std::string text;
        try {
            // The job runs and is destroyed with the lock released, so Add and WaitFor are not
            // held up by a slow file.
            job->Run();
        } catch (const std::exception& e) {
            failed = true;
            text = e.what();
        } catch (...) {
            failed = true;
        }
        job.reset();
        guard.lock();
        // Only the first failure is kept. A non-standard exception, or one with empty text, gets
        // the generic message.
        if (failed && failure.empty())
            failure = text.empty() ? "A file of the recording could not be completed." : text;
        running = false;
        changed.notify_all();
    }
}
