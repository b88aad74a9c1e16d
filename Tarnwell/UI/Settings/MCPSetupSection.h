#pragma once

#include <QString>
#include <chrono>

#include "Tarnwell/UI/Settings/CopyableCommand.h"
#include "Tarnwell/UI/Settings/FormSection.h"

namespace tarnwell::ui {

// "MCP Setup": the two commands that connect the agent host's command-line tool to this app, each ready to
// copy.
class MCPSetupSection : public FormSection {
    Q_OBJECT
  public:
    explicit MCPSetupSection(QWidget* parent = nullptr, std::chrono::milliseconds copiedDuration =
                                                            CopyableCommand::defaultCopiedDuration);
    // For a given helper path (tests).
    MCPSetupSection(const QString& serverExecutablePath, QWidget* parent,
                    std::chrono::milliseconds copiedDuration = CopyableCommand::defaultCopiedDuration);

    // The running app's `tarnwell-mcp`: it ships beside the app's executable in the bundle.
    static QString serverExecutablePath();
};

}  // namespace tarnwell::ui
