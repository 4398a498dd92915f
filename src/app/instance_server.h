// The first copy's end of the single-instance socket: each later start's command line is
// carried out by the window, and answered once it has been.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <functional>
#include <string>

class TInstanceServer : public QObject {
    Q_OBJECT

  public:
    using THandler = std::function<void(const std::string& text)>;

    TInstanceServer(int listeningSocket, THandler handler, QObject* parent = nullptr);
    bool IsListening() const { return server.isListening(); }

  private:
    void Accept();

    QLocalServer server;
    THandler handler;
};
