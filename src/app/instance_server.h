// The first copy's end of the single-instance socket: each later start's command line is
// carried out by the window, once and in the order they arrived, and answered once it has been.
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class TInstancePeer;

// The application, counting how deep event handling is nested: a command line is carried out
// only from the outermost level, never inside a stop's wait, a timer's handler or a message box.
class TApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
    // Events being handled right now, one inside the other; -1 without a TApplication.
    static int Depth();
};

class TInstanceServer : public QObject {
    Q_OBJECT

  public:
    using THandler = std::function<void(const std::string& text)>;
    using TQuitHandler = std::function<void()>;

    TInstanceServer(int listeningSocket, THandler handler, QObject* parent = nullptr);
    ~TInstanceServer() override;
    bool IsListening() const { return listenFd >= 0; }

    // Nothing is carried out before the window has finished starting.
    void SetReady(bool value);
    // Can the window take a command line now (it is not closing)?
    void SetAcceptCheck(std::function<bool()> check) { acceptCheck = std::move(check); }
    // A question ("-status") is answered at once with the text this returns, out of turn and
    // without carrying anything out.
    void SetQueryHandler(std::function<std::string(const std::string& text)> handler) {
        queryHandler = std::move(handler);
    }
    // Why the command line just carried out failed, as a sentence (empty: it did not); the start
    // that handed it over hears it and ends with a failure.
    void SetFailureCheck(std::function<std::string()> check) { failureCheck = std::move(check); }
    // A request to end (a signal): queued like a "-quit" behind what already waits.
    void RequestQuit(TQuitHandler quit);
    // The program ends: no more connections; what still waits is closed unanswered, so those
    // starts try again.
    void Shutdown();
    // Command lines received and not yet carried out.
    int Waiting() const { return static_cast<int>(queue.size()); }

    // A start that has not sent its whole command line within this long is dropped, so an idle
    // connection holds no descriptor for good.
    static constexpr int kReceiveWaitMs = 3000;
    void SetReceiveWait(int ms) { receiveWaitMs = ms; }
    // Connections still sending at once; more wait in the socket's backlog until one is done.
    static constexpr int kMaxSending = 8;
    // How often waiting connections were taken up: stays low while descriptors run out.
    int AcceptRounds() const { return acceptRounds; }

  private:
    struct TConnection {
        TConnection();
        ~TConnection();
        // Null once closed.
        std::unique_ptr<TInstancePeer> peer;
        QSocketNotifier* notifier = nullptr;
        // The start is still there (it has not closed its end).
        bool connected = true;
        std::string buffer;
        std::string text;
        bool complete = false;
        // The command line asks the program to end ("-quit").
        bool asksQuit = false;
        // A request to end from outside (a signal), carried out by quitHandler.
        bool quit = false;
        TQuitHandler quitHandler;
    };
    using TConnectionPtr = std::shared_ptr<TConnection>;

    void Accept();
    void Receive(const TConnectionPtr& connection);
    void TakeMessage(const TConnectionPtr& connection);
    void StartTimers();
    void Pump();
    void WatchBoxes();
    bool CanCarryOut() const;
    bool QuitWaiting() const;
    void AnswerModalBox();
    void SayBusy();
    void Withdraw(const TConnectionPtr& connection);
    char NoteForWaiting() const;
    void Answer(const TConnectionPtr& connection, char byte);
    void Reply(const TConnectionPtr& connection, const std::string& text);
    void AnswerFailed(const TConnectionPtr& connection, const std::string& failure);
    void Gone(const TConnectionPtr& connection);
    void Drop(const TConnectionPtr& connection);

    int listenFd = -1;
    QSocketNotifier* listenNotifier = nullptr;
    // Every connection not yet closed; the notifiers hold theirs only weakly.
    std::vector<TConnectionPtr> connections;
    THandler handler;
    std::function<bool()> acceptCheck;
    std::function<std::string(const std::string&)> queryHandler;
    std::function<std::string()> failureCheck;
    std::deque<TConnectionPtr> queue;
    TConnectionPtr current;
    QTimer pump;
    // A timer does not fire inside its own handler: boxes opened while a command line is carried
    // out are watched by one of their own.
    QTimer boxWatch;
    QTimer busy;
    bool ready = false;
    bool dispatching = false;
    bool shutDown = false;

    // Guards against starts that connect and send nothing, and against running out of
    // descriptors: the listening socket stays readable then, so it is left alone for a while.
    void WatchReceiveTime(const TConnectionPtr& connection);
    void PauseAccepting();
    void UpdateListening();
    int Sending() const;
    int receiveWaitMs = kReceiveWaitMs;
    int acceptRounds = 0;
    QTimer acceptRetry;
};
