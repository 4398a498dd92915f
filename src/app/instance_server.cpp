#include "app/instance_server.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>

#include <unistd.h>

#include "core/little_endian.h"
#include "frontend/command_line.h"
#include "os/instance_peer.h"
#include "os/single_instance.h"

namespace {

int eventDepth = 0;

// How often waiting command lines are looked at, and how often their starts hear "busy".
constexpr int kPumpMs = 20;
constexpr int kBusyMs = 1000;
// How long the listening socket is left alone when no descriptor is left for a connection.
constexpr int kAcceptRetryMs = 250;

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

TInstanceServer::TConnection::TConnection() = default;
TInstanceServer::TConnection::~TConnection() = default;

TInstanceServer::TInstanceServer(int listeningSocket, THandler h, QObject* parent)
    : QObject(parent), listenFd(listeningSocket), handler(std::move(h)) {
    if (listenFd >= 0) {
        TInstancePeer::PrepareListening(listenFd);
        listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, this);
        connect(listenNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
    }
    pump.setInterval(kPumpMs);
    connect(&pump, &QTimer::timeout, this, [this] { Pump(); });
    boxWatch.setInterval(kPumpMs);
    connect(&boxWatch, &QTimer::timeout, this, [this] { WatchBoxes(); });
    busy.setInterval(kBusyMs);
    connect(&busy, &QTimer::timeout, this, [this] { SayBusy(); });
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(kAcceptRetryMs);
    connect(&acceptRetry, &QTimer::timeout, this, [this] { UpdateListening(); });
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
    ++acceptRounds;
    while (!shutDown && Sending() < kMaxSending) {
        bool outOfDescriptors = false;
        std::unique_ptr<TInstancePeer> peer = TInstancePeer::Accept(listenFd, &outOfDescriptors);
        if (!peer) {
            if (outOfDescriptors)
                PauseAccepting();
            break;
        }
        auto connection = std::make_shared<TConnection>();
        connection->notifier = new QSocketNotifier(peer->Fd(), QSocketNotifier::Read, this);
        connection->peer = std::move(peer);
        connections.push_back(connection);
        const std::weak_ptr<TConnection> weak = connection;
        connect(connection->notifier, &QSocketNotifier::activated, this, [this, weak] {
            if (const TConnectionPtr c = weak.lock())
                Receive(c);
        });
        WatchReceiveTime(connection);
        Receive(connection);
    }
    UpdateListening();
}

void TInstanceServer::WatchReceiveTime(const TConnectionPtr& connection) {
    const std::weak_ptr<TConnection> weak = connection;
    QTimer::singleShot(receiveWaitMs, this, [this, weak] {
        const TConnectionPtr c = weak.lock();
        if (c && c->peer && !c->complete)
            Drop(c);
    });
}

void TInstanceServer::PauseAccepting() {
    acceptRetry.start();
    UpdateListening();
}

void TInstanceServer::UpdateListening() {
    if (listenNotifier != nullptr)
        listenNotifier->setEnabled(!shutDown && !acceptRetry.isActive() && Sending() < kMaxSending);
}

int TInstanceServer::Sending() const {
    return static_cast<int>(std::count_if(connections.begin(), connections.end(),
                                          [](const TConnectionPtr& c) { return c->peer && !c->complete; }));
}

void TInstanceServer::Receive(const TConnectionPtr& connection) {
    if (!connection->peer || !connection->connected)
        return;
    // Once the command line is complete, only its start's going away matters.
    std::string ignored;
    const bool open = connection->peer->Receive(connection->complete ? ignored : connection->buffer);
    if (!connection->complete)
        TakeMessage(connection);
    if (!open && connection->peer)
        Gone(connection);
}

void TInstanceServer::TakeMessage(const TConnectionPtr& connection) {
    if (connection->buffer.size() < 4)
        return;
    const auto* b = reinterpret_cast<const unsigned char*>(connection->buffer.data());
    const uint32_t length = GetLe32(b);
    if (length > TSingleInstance::kMaxMessage) {
        Drop(connection);
        return;
    }
    if (connection->buffer.size() < 4 + static_cast<size_t>(length))
        return;
    connection->text.assign(connection->buffer, 4, length);
    connection->buffer.clear();
    connection->complete = true;
    UpdateListening();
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

void TInstanceServer::Gone(const TConnectionPtr& connection) {
    connection->connected = false;
    if (connection->notifier != nullptr)
        connection->notifier->setEnabled(false);
    Withdraw(connection);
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
    if (wasWaiting || !connection->complete)
        Drop(connection);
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
    while (!queue.empty() && !queue.front()->quit && (!queue.front()->peer || !queue.front()->connected)) {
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
    const std::string failure = failureCheck && !current->quit ? failureCheck() : std::string();
    if (failure.empty())
        Answer(current, TSingleInstance::kDone);
    else
        AnswerFailed(current, failure);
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
    if (!connection->peer)
        return;
    if (connection->connected && !connection->peer->Send(&byte, 1)) {
        // A start gone meanwhile has withdrawn its command line; one being carried out finishes.
        Gone(connection);
    }
    // The later start ends once this byte arrives: after the command line was carried out.
    if (byte == TSingleInstance::kDone)
        Drop(connection);
}

void TInstanceServer::Reply(const TConnectionPtr& connection, const std::string& text) {
    if (!connection->peer)
        return;
    const auto n = static_cast<uint32_t>(text.size());
    uint8_t length[4];
    PutLe32(length, n);
    std::string message(reinterpret_cast<const char*>(length), 4);
    message += text;
    connection->peer->Send(message.data(), message.size());
    Drop(connection);
}

void TInstanceServer::AnswerFailed(const TConnectionPtr& connection, const std::string& failure) {
    if (!connection->peer)
        return;
    if (connection->connected) {
        const char byte = TSingleInstance::kFailed;
        if (connection->peer->Send(&byte, 1)) {
            Reply(connection, failure);
            return;
        }
    }
    Drop(connection);
}

void TInstanceServer::Drop(const TConnectionPtr& connection) {
    // Dropped from inside its own notifier's signal too: the notifier goes later.
    if (connection->notifier != nullptr) {
        connection->notifier->setEnabled(false);
        connection->notifier->deleteLater();
        connection->notifier = nullptr;
    }
    connection->peer.reset();
    connections.erase(std::remove(connections.begin(), connections.end(), connection), connections.end());
    UpdateListening();
}

void TInstanceServer::Shutdown() {
    if (shutDown)
        return;
    shutDown = true;
    if (listenNotifier != nullptr)
        listenNotifier->setEnabled(false);
    if (listenFd >= 0)
        ::close(listenFd);
    listenFd = -1;
    // Taken out of the queue first, so none is carried out; the one being carried out is
    // answered when it ends.
    queue.clear();
    const std::vector<TConnectionPtr> open = connections;
    for (const TConnectionPtr& connection : open) {
        if (connection != current)
            Drop(connection);
    }
    pump.stop();
    boxWatch.stop();
    if (!current)
        busy.stop();
}
