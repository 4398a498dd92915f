#include "app/instance_server.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <algorithm>

#include "app/command_line.h"
#include "platform/single_instance.h"

namespace {

int eventDepth = 0;

// How often waiting command lines are looked at, and how often their starts hear "busy".
constexpr int kPumpMs = 20;
constexpr int kBusyMs = 1000;

}  // namespace

bool TApplication::notify(QObject* receiver, QEvent* event) {
    ++eventDepth;
    struct TLeave {
        ~TLeave() { --eventDepth; }
    } leave;
    return QApplication::notify(receiver, event);
}

int TApplication::Depth() {
    return dynamic_cast<TApplication*>(QCoreApplication::instance()) != nullptr ? eventDepth : -1;
}

TInstanceServer::TInstanceServer(int listeningSocket, THandler h, QObject* parent)
    : QObject(parent), handler(std::move(h)) {
    server.listen(static_cast<qintptr>(listeningSocket));
    connect(&server, &QLocalServer::newConnection, this, [this] { Accept(); });
    pump.setInterval(kPumpMs);
    connect(&pump, &QTimer::timeout, this, [this] { Pump(); });
    boxWatch.setInterval(kPumpMs);
    connect(&boxWatch, &QTimer::timeout, this, [this] { WatchBoxes(); });
    busy.setInterval(kBusyMs);
    connect(&busy, &QTimer::timeout, this, [this] { SayBusy(); });
}

TInstanceServer::~TInstanceServer() {
    Shutdown();
}

void TInstanceServer::SetReady(bool value) {
    ready = value;
    if (!queue.empty())
        StartTimers();
}

void TInstanceServer::Accept() {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        // Only this user's own starts may drive the window.
        if (shutDown || !TSingleInstance::PeerIsUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_shared<TConnection>();
        connection->socket = socket;
        connect(socket, &QLocalSocket::readyRead, this, [this, connection] { Receive(connection); });
        connect(socket, &QLocalSocket::disconnected, this, [this, connection] { Withdraw(connection); });
        Receive(connection);
    }
}

void TInstanceServer::Receive(const TConnectionPtr& connection) {
    QLocalSocket* socket = connection->socket;
    if (socket == nullptr || connection->complete)
        return;
    connection->buffer.append(socket->readAll());
    if (connection->buffer.size() < 4)
        return;
    const auto* b = reinterpret_cast<const unsigned char*>(connection->buffer.constData());
    const uint32_t length = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (length > TSingleInstance::kMaxMessage) {
        Drop(connection);
        return;
    }
    if (connection->buffer.size() < 4 + static_cast<qsizetype>(length))
        return;
    connection->text.assign(connection->buffer.constData() + 4, length);
    connection->buffer.clear();
    connection->complete = true;
    connection->asksQuit = TCommandLine(connection->text).DoQuit;
    if (shutDown) {
        Drop(connection);
        return;
    }
    if (queryHandler && TCommandLine(connection->text).DoStatus) {
        Reply(connection, queryHandler(connection->text));
        return;
    }
    queue.push_back(connection);
    // At once, so a start that arrives while a box is open learns so within its wait.
    Answer(connection, NoteForWaiting());
    StartTimers();
}

void TInstanceServer::Withdraw(const TConnectionPtr& connection) {
    // A start that gave up (or was ended) before its command line was taken up: it has said
    // it was not carried out, so it is not. One being carried out finishes; its socket goes
    // once it has been answered.
    if (connection == current)
        return;
    const auto waiting = std::find(queue.begin(), queue.end(), connection);
    const bool wasWaiting = waiting != queue.end();
    if (wasWaiting)
        queue.erase(waiting);
    if (connection->socket && (wasWaiting || !connection->complete))
        connection->socket->deleteLater();
}

char TInstanceServer::NoteForWaiting() const {
    // A box or dialog is open that these command lines did not open; an end waiting answers it
    // (WatchBoxes), so the starts are told only when nothing will.
    if (QApplication::activeModalWidget() != nullptr && !QuitWaiting())
        return TSingleInstance::kWaitingForAnswer;
    return TSingleInstance::kBusy;
}

void TInstanceServer::RequestQuit(TQuitHandler quit) {
    if (shutDown || QuitWaiting())
        return;
    auto connection = std::make_shared<TConnection>();
    connection->complete = true;
    connection->quit = true;
    connection->quitHandler = std::move(quit);
    queue.push_back(connection);
    StartTimers();
}

void TInstanceServer::StartTimers() {
    // Restarting a running timer would put its tick off: a steady stream of arrivals must
    // neither starve the queue nor silence the busy notes.
    for (QTimer* timer : {&pump, &boxWatch, &busy}) {
        if (!timer->isActive())
            timer->start();
    }
}

bool TInstanceServer::QuitWaiting() const {
    for (const TConnectionPtr& connection : queue) {
        if (connection->quit || connection->asksQuit)
            return true;
    }
    return false;
}

bool TInstanceServer::CanCarryOut() const {
    if (dispatching || !ready || shutDown)
        return false;
    // The pump's own timer event is the outermost one; anything deeper is inside some handler.
    const int depth = TApplication::Depth();
    if (depth > 1 || (depth < 0 && QThread::currentThread()->loopLevel() > 1))
        return false;
    if (QApplication::activeModalWidget() != nullptr)
        return false;
    return !acceptCheck || acceptCheck();
}

void TInstanceServer::AnswerModalBox() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr)
        return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QAbstractButton* button = box->defaultButton();
        if (button == nullptr)
            button = box->escapeButton();
        if (button != nullptr) {
            button->click();
        } else {
            box->reject();
        }
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    } else {
        modal->close();
    }
}

void TInstanceServer::Pump() {
    // A start that has gone away meanwhile has withdrawn its command line.
    while (!queue.empty() && !queue.front()->quit &&
           (!queue.front()->socket || queue.front()->socket->state() != QLocalSocket::ConnectedState)) {
        Withdraw(queue.front());
    }
    if (queue.empty()) {
        pump.stop();
        return;
    }
    if (!CanCarryOut())
        return;
    current = queue.front();
    queue.pop_front();
    dispatching = true;
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{dispatching};
    if (current->quit) {
        current->quitHandler();
    } else {
        handler(current->text);
    }
    Answer(current, TSingleInstance::kDone);
    current.reset();
    if (queue.empty()) {
        pump.stop();
        busy.stop();
    }
}

void TInstanceServer::WatchBoxes() {
    // An end was asked for: a box in the way is answered as if Enter had been pressed.
    if (QuitWaiting()) {
        AnswerModalBox();
    } else if (queue.empty()) {
        boxWatch.stop();
    }
}

void TInstanceServer::SayBusy() {
    // The command line being carried out waits for its own box, if any, as long as it takes.
    if (current)
        Answer(current, TSingleInstance::kBusy);
    const char note = NoteForWaiting();
    // A write can find a start gone, which withdraws it from the queue at once.
    const std::deque<TConnectionPtr> waiting = queue;
    for (const TConnectionPtr& connection : waiting)
        Answer(connection, note);
    if (!current && queue.empty())
        busy.stop();
}

void TInstanceServer::Answer(const TConnectionPtr& connection, char byte) {
    QLocalSocket* socket = connection->socket;
    if (socket == nullptr)
        return;
    if (socket->state() != QLocalSocket::ConnectedState) {
        if (byte == TSingleInstance::kDone)
            socket->deleteLater();
        return;
    }
    socket->write(&byte, 1);
    socket->flush();
    if (byte == TSingleInstance::kDone) {
        // The later start ends once this byte arrives: after the command line was carried out.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
        if (socket->state() == QLocalSocket::UnconnectedState)
            socket->deleteLater();
    }
}

void TInstanceServer::Reply(const TConnectionPtr& connection, const std::string& text) {
    QLocalSocket* socket = connection->socket;
    if (socket == nullptr)
        return;
    const auto n = static_cast<uint32_t>(text.size());
    const char header[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                            static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    socket->write(header, 4);
    socket->write(text.data(), static_cast<qint64>(text.size()));
    socket->flush();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromServer();
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
}

void TInstanceServer::Drop(const TConnectionPtr& connection) {
    if (QLocalSocket* socket = connection->socket) {
        socket->abort();
        socket->deleteLater();
    }
}

void TInstanceServer::Shutdown() {
    if (shutDown)
        return;
    shutDown = true;
    server.close();
    // Dropping a connection withdraws it from the queue (Withdraw): taken out first.
    const std::deque<TConnectionPtr> refused = std::move(queue);
    queue.clear();
    for (const TConnectionPtr& connection : refused)
        Drop(connection);
    pump.stop();
    boxWatch.stop();
    if (!current)
        busy.stop();
}
