// What the windows ask of the world, behind interfaces the tests replace: messages, starting
// another program, and ending this one.
#pragma once

#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

namespace updater {

class Prompter {
  public:
    virtual ~Prompter() = default;
    virtual void Message(QWidget* parent, const QString& text) = 0;
};

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Starts `program` (an absolute path) detached; false when it could not be started.
    virtual bool Start(const QString& program, const QStringList& arguments) = 0;
};

class ProgramEnd {
  public:
    virtual ~ProgramEnd() = default;
    virtual void End(int exitCode) = 0;
};

struct Services {
    Prompter& prompter;
    Launcher& launcher;
    ProgramEnd& end;
};

// The real ones: a message box, QProcess::startDetached, QCoreApplication::exit.
class BoxPrompter : public Prompter {
  public:
    void Message(QWidget* parent, const QString& text) override;
    // The box Message shows (the caller owns it).
    static QMessageBox* Box(QWidget* parent, const QString& text);
};
class DetachedLauncher : public Launcher {
  public:
    bool Start(const QString& program, const QStringList& arguments) override;
};
class ApplicationEnd : public ProgramEnd {
  public:
    void End(int exitCode) override;
};

}  // namespace updater
