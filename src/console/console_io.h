// The console's three doors to the outside, injectable so that tests answer questions, see the
// program's end and see what would have been launched, without a modal loop or a real process:
//
//   Prompter    every question and message box (texts CP932)
//   ProgramEnd  the end of the program ("the application is told to terminate")
//   Launcher    processes run and waited for, programs started, addresses opened
#pragma once

#include <QUrl>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace console {

enum class Answer { Ok, Yes, No, Cancel };
enum class Buttons { Ok, YesNo, YesNoCancel };
enum class Severity { Information, Question, Warning, Error };

class Prompter {
  public:
    virtual ~Prompter() = default;
    // A question; `defaultButton` empty: no default button. Closing the box answers Cancel
    // (No where there is no Cancel).
    virtual Answer Ask(const std::string& caption, const std::string& text, Buttons buttons,
                       std::optional<Answer> defaultButton) = 0;
    // A message with an OK button.
    virtual void Tell(const std::string& caption, const std::string& text, Severity severity) = 0;
};

class ProgramEnd {
  public:
    virtual ~ProgramEnd() = default;
    // Ends the program once the running handler has returned; later calls change nothing.
    virtual void End(int exitCode) = 0;
    virtual bool Ended() const = 0;
};

struct RunResult {
    bool started = false;
    int error = 0;           // errno when it could not be started
    bool timed_out = false;  // killed after the limit
    int exit_code = -1;
    std::string output;  // standard output and error together, as the program wrote them
};

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Runs `program` (an absolute operating-system path) with `args` and waits for it, at most
    // `limit`.
    virtual RunResult Run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) = 0;
    // Starts `program` on its own; false with errno in `error` when it cannot be started.
    virtual bool Start(const std::string& program, const std::vector<std::string>& args,
                       int* error) = 0;
    // Opens an address with the desktop's handler; false when none took it.
    virtual bool Open(const QUrl& url) = 0;
};

// Qt's own texts (file dialogs, standard buttons, the line edits' menus) in Japanese, from the
// distribution's Qt translations; false when they are not installed (the texts stay English).
// Call once the application object exists.
bool LoadQtTranslation();

// A file dialog's type and date columns in Japanese, which the distribution's Qt translations
// leave in English ("Folder", "13 Dec 2026 05:17:38").
void UseJapaneseFileColumns(QFileDialog& dialog);

// The boxes the real prompter shows (the caller owns them).
QMessageBox* NewQuestionBox(QWidget* parent, const std::string& caption, const std::string& text,
                            Buttons buttons, std::optional<Answer> defaultButton);
QMessageBox* NewMessageBox(QWidget* parent, const std::string& caption, const std::string& text,
                           Severity severity);

// The real ones. A box is the child of the modal dialog open when it is raised, so it shows in
// front of that dialog; with none, of the window given.
class MessageBoxPrompter final : public Prompter {
  public:
    explicit MessageBoxPrompter(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    Answer Ask(const std::string& caption, const std::string& text, Buttons buttons,
               std::optional<Answer> defaultButton) override;
    void Tell(const std::string& caption, const std::string& text, Severity severity) override;

  private:
    QWidget* Owner() const;
    QWidget* parent_;
};

class ApplicationEnd final : public ProgramEnd {
  public:
    void End(int exitCode) override;
    bool Ended() const override { return ended_; }
    int exitCode() const { return code_; }

  private:
    bool ended_ = false;
    int code_ = 0;
};

class ProcessLauncher final : public Launcher {
  public:
    RunResult Run(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit) override;
    bool Start(const std::string& program, const std::vector<std::string>& args,
               int* error) override;
    bool Open(const QUrl& url) override;
};

}  // namespace console
