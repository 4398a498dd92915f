#include "app/instance_server.h"

#include <QLocalSocket>
#include <QPointer>

TInstanceServer::TInstanceServer(int listeningSocket, THandler h, QObject* parent)
    : QObject(parent), handler(std::move(h)) {
    server.listen(static_cast<qintptr>(listeningSocket));
    connect(&server, &QLocalServer::newConnection, this, [this] { Accept(); });
}

void TInstanceServer::Accept() {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4)
                return;
            const auto* b = reinterpret_cast<const unsigned char*>(buffer->constData());
            const qsizetype length = b[0] | b[1] << 8 | b[2] << 16 | static_cast<qsizetype>(b[3]) << 24;
            if (length > (1 << 20)) {
                socket->abort();
                return;
            }
            if (buffer->size() < 4 + length)
                return;
            const std::string text(buffer->constData() + 4, static_cast<size_t>(length));
            buffer->clear();
            QPointer<QLocalSocket> guard(socket);
            handler(text);
            // The later start ends once this byte arrives: after the command line was carried out.
            if (guard) {
                guard->write("1", 1);
                guard->flush();
                guard->disconnectFromServer();
            }
        });
    }
}
