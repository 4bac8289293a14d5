// The helpers that need Qt: the event-processing delay, the yes/no prompt and the application's
// default error display. Kept apart from common so the plain libraries never include Qt.
#pragma once

#include <QApplication>
#include <cstdint>
#include <exception>
#include <string>

// Returns once at least Milliseconds have passed on a steady clock, processing Qt events meanwhile
// (any handler may run inside the wait). The thread sleeps until an event or the deadline arrives
// rather than spinning. Zero or less returns at once without processing events.
void DelayMs(int32_t Milliseconds);

// A modal warning box with Text, Caption as its title and the buttons Yes and No, owned by the
// application's active (else first visible) window. True only when the user chose Yes.
bool ConfirmWarning(const std::string& Text, const std::string& Caption);

// The error box's text for an exception message: a "." is appended when the last character sorts
// after "." (byte order), so "abc" gives "abc." while "abc." and "abc!" stay as they are; an empty
// message stays empty.
std::string ErrorDisplayText(const std::string& message);

// The application's title: TApplication's Title when it is a TApplication with a title set, else
// QApplication::applicationDisplayName().
std::string ApplicationTitle();

// The default error display: a modal box with ErrorDisplayText(what()), the application's title,
// the error icon and an OK button, owned like ConfirmWarning's box. Returns when it is dismissed.
void ShowException(const std::exception& error);

// The application object of both programs: an exception that escapes an event handler is shown by
// ShowException and the program goes on. The title is the programs' own (set with SetTitle); it is
// kept apart from applicationDisplayName because Qt appends that name to every window caption.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void SetTitle(const std::string& title) { m_title = title; }
    const std::string& Title() const { return m_title; }

private:
    std::string m_title;
};
