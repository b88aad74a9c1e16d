/*
 * Fills a form section with two copyable commands, the first of which is built from the helper's
 * path. The path comes from the application's directory unless the caller gives one.
 */
#include "Tarnwell/UI/Settings/MCPSetupSection.h"

#include <QCoreApplication>
#include <QDir>

#include "Tarnwell/AppModel/Settings/MCPSetupCommands.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

// The path function is static, so it can be called here before the object exists.
MCPSetupSection::MCPSetupSection(QWidget* parent, std::chrono::milliseconds copiedDuration)
    : MCPSetupSection(serverExecutablePath(), parent, copiedDuration) {}

MCPSetupSection::MCPSetupSection(const QString& serverExecutablePath, QWidget* parent,
                                 std::chrono::milliseconds copiedDuration)
    : FormSection(qs(mcpSetupHeader), parent) {
    setObjectName(QStringLiteral("mcpSetup"));
    const std::string path = serverExecutablePath.toStdString();
    auto* registration =
        new CopyableCommand(qs(registerServerCaption), qs(registerServerCommand(path)), this, copiedDuration);
    registration->setObjectName(QStringLiteral("registerServer"));
    addRow(registration);
    auto* channels = new CopyableCommand(qs(channelsCaption), qs(channelsCommand), this, copiedDuration);
    channels->setObjectName(QStringLiteral("startWithChannels"));
    addRow(channels);
    setFooter(qs(mcpSetupFooter));
}

// Goes by the executable's directory, not the working directory: an app in /opt/app/bin gives
// /opt/app/bin/tarnwell-mcp. Whether the file exists is not checked here.
QString MCPSetupSection::serverExecutablePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarnwell-mcp"));
}

}  // namespace tarnwell::ui
