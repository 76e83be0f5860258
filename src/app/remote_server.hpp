#pragma once
// The remote-control socket: raw TCP, one command line at a time per client, executed on the main
// thread where the models live. No client can hold up the window or another client: sockets are
// never waited on, each client's input and output are bounded, and each gets a few lines per turn
// of the event loop.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/command_line.hpp"
#include "remote/line_reader.hpp"
#include "remote/remote_control.hpp"

class QTcpServer;
class QTcpSocket;
class Scope;
class StatusBar;

class RemoteServer : public QObject {
public:
    explicit RemoteServer(RemoteControl& control, QObject* parent = nullptr);
    ~RemoteServer() override;

    /// Listens on `port` at the loopback addresses (127.0.0.1, and ::1 where the machine has it),
    /// or at `bind` alone when given. False with the reason in `error` when nothing listens.
    bool listen(int port, const std::optional<QString>& bind, QString& error);
    /// "127.0.0.1:5025" and the like, one per address listened on.
    QStringList addresses() const;
    int clientCount() const { return static_cast<int>(clients_.size()); }

    /// Clients served at once; one more is turned away.
    static constexpr int maxClients = 16;
    /// Lines one client may execute per turn of the event loop, so a busy client shares it.
    static constexpr int linesPerTurn = 16;
    /// Unsent answers above which a client's next lines wait for it to read; a client that then
    /// goes on sending floods its line buffer and is dropped.
    static constexpr qint64 maxUnsent = 1 << 20;

private:
    struct Client;
    void accept(QTcpServer* server);
    void readFrom(QTcpSocket* socket);
    void work(QTcpSocket* socket);
    void resumeWaiting();
    void drop(QTcpSocket* socket);
    Client* find(QTcpSocket* socket);

    RemoteControl& control_;
    std::vector<QTcpServer*> servers_;
    std::map<QTcpSocket*, std::unique_ptr<Client>> clients_;
    QTimer waitTimer_;
};

/// Starts the server as the command line asked and says in the status bar where it listens; when
/// it cannot listen, the window's note says why. False then, with the reason in `error`.
bool startRemote(RemoteServer& server, const CommandLine::Remote& options, Scope& scope, StatusBar& status,
                 QString& error);
