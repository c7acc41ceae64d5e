#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Starts a program by bare name, without a shell and without waiting for it.
// The child runs in the current working folder and shares this program's
// standard output and error.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;

    // Empty on success; otherwise one sentence saying why it could not start.
    virtual std::optional<QString> start(const QString& program, const QStringList& arguments) = 0;
};

class SystemProcessStarter : public ProcessStarter {
public:
    // A bare name is looked up in firstFolders, then on PATH. The program's
    // own folder comes first by default, so that the tools installed beside
    // it win over same-named ones elsewhere.
    explicit SystemProcessStarter(QStringList firstFolders = defaultFirstFolders());

    std::optional<QString> start(const QString& program, const QStringList& arguments) override;

    QString locate(const QString& program) const;

    static QStringList defaultFirstFolders();

private:
    QStringList firstFolders_;
};
