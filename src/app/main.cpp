// Quillwave: the first start runs the window; a later start hands its command line to it.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/forms/main_form.h"
#include "app/instance_server.h"
#include "platform/single_instance.h"
#include "settings/registry_perm.h"

namespace {

const char kInstanceName[] = "QUILLWAVE{6F1C2B7E-9A4D-4E1B-8C3F-2D5A7B9E0C14}QUILLWAVE";

}  // namespace

int main(int argc, char** argv) {
    const std::string startup = JoinArguments(argc, argv);

    // Decided before any window exists, so a later start needs no display.
    TSingleInstance instance(kInstanceName);
    switch (instance.Decide()) {
        case TSingleInstance::TRole::kSecond:
            instance.Forward(startup);
            return 0;
        case TSingleInstance::TRole::kFailed:
            std::fprintf(stderr, "Quillwave: %s\n", instance.Error().c_str());
            return 0;
        case TSingleInstance::TRole::kFirst:
            break;
    }

    {
        TRegistryPerm perm("\\SOFTWARE\\Brassmoor\\Quillwave");
        QApplication app(argc, argv);
        QApplication::setApplicationName("Quillwave");
        QApplication::setApplicationDisplayName("Quillwave");
        // Hidden in the tray, closing a dialog must not end the program: only the window does.
        QApplication::setQuitOnLastWindowClosed(false);
        try {
            TMainFM window(perm, startup);
            TInstanceServer server(instance.TakeListeningSocket(), [&window](const std::string& text) {
                if (!TCommandLine(text).NoFocus) {
                    if (window.isMinimized())
                        window.showNormal();
                    window.raise();
                    window.activateWindow();
                }
                window.ApplyCommandLine(text);
            });
            QObject::connect(&window, &TMainFM::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
            window.show();
            QApplication::exec();
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, "Quillwave", QString::fromLocal8Bit(e.what()));
        }
    }
    return 0;
}
