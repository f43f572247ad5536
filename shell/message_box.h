#pragma once

#include <QString>
#include <functional>

#include "common/scoped_override.h"

class QWidget;

namespace shell {

// A modal box with the text and one OK button; returns when it is confirmed.
// Its nested event loop keeps timers running, as the programs expect.
void ShowMessage(QWidget* parent, const QString& title, const QString& text);

// In place of the box while a scope has it installed (tests, a program without
// a display): called with the title and text. An empty handler is the box.
using MessageHandler = std::function<void(const QString& title, const QString& text)>;
using ScopedMessageHandler = common::ScopedOverride<MessageHandler, struct MessageHandlerTag>;

}  // namespace shell
