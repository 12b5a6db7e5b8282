#pragma once

#include <string>
#include <thread>

#include "app/conversion_runner.h"
#include "app/dialog_channel.h"
#include "engine/conversion_settings.h"

namespace obsforge {

class CUserThread;
// The thread's entry routine: runs the object's Run.
void workerEntry(CUserThread* thread);

// A worker thread object. The owner keeps it until the thread's job result has
// been handled; destroying it waits for the thread's last instructions.
class CUserThread {
  public:
    using EntryRoutine = void (*)(CUserThread*);
    explicit CUserThread(EntryRoutine entry) : entry_(entry) {}
    virtual ~CUserThread();
    CUserThread(const CUserThread&) = delete;
    CUserThread& operator=(const CUserThread&) = delete;

    // Starts the thread at once; false (with the reason) when it cannot be created.
    bool start(std::string* error);
    virtual int Run() = 0;
    int exitCode() const { return exitCode_; }

  protected:
    // Waits for the thread to end; derived objects call it in their destructor,
    // before their own members go.
    void join();

  private:
    friend void workerEntry(CUserThread* thread);
    EntryRoutine entry_;
    std::thread thread_;
    int exitCode_ = 0;
};

// Converts one file: runs the conversion on the dialog's settings and posts
// its result code to the dialog.
class CRinexThread : public CUserThread {
  public:
    CRinexThread(ConversionRunner& runner, DialogChannel& channel);
    ~CRinexThread() override;

    ConversionSettings* settings = nullptr;
    int Run() override;

  private:
    ConversionRunner& runner_;
    DialogChannel& channel_;
};

}  // namespace obsforge
