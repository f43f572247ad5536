#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace platform {

// A modal box with the text and one OK button; returns when it is confirmed.
// Its nested event loop keeps timers running, as the programs expect.
void ShowMessage(QWidget* parent, const QString& title, const QString& text);

// Tests put a handler in place of the box; it is called with the title and text.
using MessageHandler = std::function<void(const QString& title, const QString& text)>;
void SetMessageHandler(MessageHandler handler);

}  // namespace platform
