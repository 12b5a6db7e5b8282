#include "app/worker_thread.h"

#include "app/platform.h"
#include "engine/result_codes.h"

namespace obsforge {

void workerEntry(CUserThread* thread) {
    thread->exitCode_ = thread->Run();
}

CUserThread::~CUserThread() {
    join();
}

void CUserThread::join() {
    if (thread_.joinable()) thread_.join();
}

bool CUserThread::start(std::string* error) {
    return platform::startThread(
        thread_, [this] { entry_(this); }, error);
}

CRinexThread::CRinexThread(ConversionRunner& runner, DialogChannel& channel)
    : CUserThread(workerEntry), runner_(runner), channel_(channel) {
    // A new worker starts without the cancel request of the one before.
    channel_.beginJob([&runner] { runner.requestCancel(); });
}

CRinexThread::~CRinexThread() {
    join();
}

int CRinexThread::Run() {
    const int result = runner_.runConversion(settings);
    // Exactly one job result reaches the dialog, whether or not the conversion
    // posted one itself when it saw the cancel request.
    if (!channel_.resultPosted()) channel_.post(ProgressEvent{kJobResultMessage, result, {}});
    return result;
}

}  // namespace obsforge
