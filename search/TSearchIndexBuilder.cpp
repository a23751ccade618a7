#include "search/TSearchIndexBuilder.h"

#include "platform/Database.h"
#include "search/SearchIndex.h"

#include <QDeadlineTimer>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zel {

namespace {

// A failing build is tried again this often before the builder gives up.
constexpr int kRetries = 5;
constexpr int kRetryMs = 2000;

} // namespace

// A thread that inherits the priority of the thread creating it (start() runs on a thread of normal
// priority; a thread started from the idle one would be idle too, and an idle thread cannot raise itself
// again), running one write at a time for the builder's thread, which waits meanwhile.
class TSearchIndexBuilder::WriteThread final : public SearchIndexWriteRunner {
public:
    WriteThread() : thread_([this] { loop(); }) {}
    ~WriteThread() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool run(const std::function<bool()>& write) override {
        std::unique_lock lock(mutex_);
        task_ = &write;
        done_ = false;
        wake_.notify_all();
        wake_.wait(lock, [this] { return done_; });
        return result_;
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || task_; });
            if (!task_) return;
            const std::function<bool()>* write = task_;
            lock.unlock();
            const bool result = (*write)();
            lock.lock();
            task_ = nullptr;
            result_ = result;
            done_ = true;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<bool()>* task_ = nullptr;
    bool result_ = false, done_ = false, quit_ = false;
    std::thread thread_;
};

TSearchIndexBuilder::TSearchIndexBuilder(QString connectionString, QObject* parent)
    : QObject(parent), connString_(std::move(connectionString)) {}

TSearchIndexBuilder::~TSearchIndexBuilder() {
    stop();
}

void TSearchIndexBuilder::start() {
    if (isRunning()) return;
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
    stop_ = false;
    writer_.reset(idle_ ? new WriteThread : nullptr);
    thread_ = QThread::create([this] { run(); });
    // Idle priority: the build only uses time nobody else wants.
    thread_->start(idle_ ? QThread::IdlePriority : QThread::InheritPriority);
}

void TSearchIndexBuilder::stop() {
    {
        QMutexLocker lock(&mutex_);
        stop_ = true;
        wake_.wakeAll();
    }
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    writer_.reset();
}

bool TSearchIndexBuilder::isRunning() const {
    return thread_ && thread_->isRunning();
}

bool TSearchIndexBuilder::pause(int ms) {
    QMutexLocker lock(&mutex_);
    if (!stop_) wake_.wait(&mutex_, QDeadlineTimer(ms));
    return !stop_;
}

void TSearchIndexBuilder::run() {
    SetSearchIndexWriteRunner(writer_.get());
    Database db;
    if (!db.open(connString_)) {
        emit failed(db.lastError());
        return;
    }
    bool building = false, ready = false;
    int failures = 0;
    while (!stop_) {
        const QDeadlineTimer slice(sliceMs_.load());
        if (EnsureSearchIndex(db, &stop_, slice, true)) {
            failures = 0;
            if (building) emit buildingChanged(building = false);
            if (!ready) {
                ready = true;
                emit indexReady();
            }
            // Complete: from now on only the changes others make, taken while they are few.
            if (!pause(catchUpMs_)) break;
            continue;
        }
        if (stop_) break;
        if (!slice.hasExpired()) {
            // Neither stopped nor out of time: the database refused (locked, gone); try again later.
            if (++failures >= kRetries) {
                emit failed(db.lastError());
                break;
            }
            if (!pause(kRetryMs)) break;
            continue;
        }
        failures = 0;
        const qint64 upto = SearchIndexBuiltUpTo(db);
        if (upto < 0) continue; // complete, only many changes to take
        ready = false;
        if (!building) emit buildingChanged(building = true);
        const qint64 total = db.scalar(QStringLiteral("select count(*) from info")).toLongLong();
        const qint64 done =
            db.scalar(QStringLiteral("select count(*) from info where id<=:id"), {{QStringLiteral(":id"), upto}})
                .toLongLong();
        emit progress(done, total);
    }
    if (building) emit buildingChanged(false);
    db.close();
}

} // namespace zel
