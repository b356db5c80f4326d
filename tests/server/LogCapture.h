// The log lines of one category, every level, from whichever thread writes them, while a
// CategoryLog lives: its info lines are switched on meanwhile. One at a time.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

#include <mutex>

class CategoryLog {
public:
    explicit CategoryLog(const char *category)
    {
        std::lock_guard lock(state().mutex);
        state().category = category;
        state().lines.clear();
        QLoggingCategory::setFilterRules(QLatin1String(category) + QStringLiteral(".info=true"));
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            std::lock_guard lock(state().mutex);
            if (state().category == context.category)
                state().lines << text;
        });
    }
    ~CategoryLog()
    {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString::fromLatin1(state().category) + QStringLiteral(".info=false"));
    }
    CategoryLog(const CategoryLog &) = delete;
    CategoryLog &operator=(const CategoryLog &) = delete;

    // What was logged so far.
    QStringList lines() const
    {
        std::lock_guard lock(state().mutex);
        return state().lines;
    }

private:
    struct State {
        std::mutex mutex;
        QByteArray category;
        QStringList lines;
    };
    static State &state()
    {
        static State s;
        return s;
    }
    QtMessageHandler previous_;
};
