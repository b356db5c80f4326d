/*
 * Takes answers in under a mutex and runs them in order of arrival on this object's thread, with
 * one queued signal for each batch.
 */
#include "server/base/LoopAnswers.h"

namespace server {

LoopAnswers::LoopAnswers(QObject *parent)
    : QObject(parent)
{
    connect(this, &LoopAnswers::waiting, this, &LoopAnswers::deliver, Qt::QueuedConnection);
}

void LoopAnswers::post(std::function<void()> answer)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        wake = answers_.empty(); // else a wake-up is on its way already
        answers_.push_back(std::move(answer));
    }
    if (wake)
        emit waiting();
}

void LoopAnswers::deliver()
{
    std::vector<std::function<void()>> answers;
    {
        std::lock_guard lock(mutex_);
        // Emptied before the answers run, so one that posts another wakes the loop again.
        answers.swap(answers_);
    }
    for (std::function<void()> &answer : answers)
        answer();
}

} // namespace server
