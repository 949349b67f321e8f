#pragma once

#include <QMetaMethod>
#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// Spies on every signal of the watched objects. The spies only store arguments and never touch
// the sender, so a signal emitted from an object in destruction is recorded here instead of
// reaching (and crashing in) the half-destroyed receivers of the program.
class SignalWatch
{
public:
    void watch(const QObject *object, const QString &label)
    {
        const QMetaObject *meta = object->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            // "destroyed" is the end of every object, not a message to anyone.
            if (m.methodType() != QMetaMethod::Signal || m.name() == "destroyed")
                continue;
            auto spy = std::make_unique<QSignalSpy>(object, m);
            if (spy->isValid())
                spies.emplace_back(label + QLatin1Char('.') + QString::fromLatin1(m.name()),
                                   std::move(spy));
        }
    }

    // "label.signal" for each watched signal emitted since it was watched.
    QStringList emitted() const
    {
        QStringList out;
        for (const auto &[name, spy] : spies) {
            if (spy->count() > 0)
                out << name;
        }
        return out;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
};
