#include "app/remote_server.hpp"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <span>

#include "scope/scope.hpp"
#include "ui/status_bar.hpp"

struct RemoteServer::Client {
    LineReader reader;
    RemoteSession session;
    bool scheduled = false;  // a turn of work is queued on the event loop
    bool closing = false;    // the client hung up: its last lines run, unanswered
};

RemoteServer::RemoteServer(RemoteControl& control, QObject* parent) : QObject(parent), control_(control) {
    // A waiting client (*OPC? during a sweep) is looked at a few times per frame; nothing blocks.
    waitTimer_.setInterval(20);
    connect(&waitTimer_, &QTimer::timeout, this, &RemoteServer::resumeWaiting);
}

RemoteServer::~RemoteServer() {
    for (auto& [socket, client] : clients_) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool RemoteServer::listen(int port, const std::optional<QString>& bind, QString& error) {
    std::vector<QHostAddress> addresses;
    if (bind) {
        const QHostAddress a(*bind);
        if (a.isNull()) {
            error = QStringLiteral("Remote control: \"%1\" is not an IP address.").arg(*bind);
            return false;
        }
        addresses.push_back(a);
    } else {
        addresses = {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    }
    for (const QHostAddress& a : addresses) {
        auto* server = new QTcpServer(this);
        if (!server->listen(a, static_cast<quint16>(port))) {
            // A machine without IPv6 has no ::1; the IPv4 loopback alone serves.
            if (a == QHostAddress(QHostAddress::LocalHostIPv6) && !servers_.empty()) {
                delete server;
                continue;
            }
            error = QStringLiteral("Remote control cannot listen on %1 port %2: %3.")
                        .arg(a.toString())
                        .arg(port)
                        .arg(server->errorString());
            delete server;
            for (QTcpServer* s : servers_) delete s;
            servers_.clear();
            return false;
        }
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
        servers_.push_back(server);
    }
    return true;
}

QStringList RemoteServer::addresses() const {
    QStringList out;
    for (const QTcpServer* s : servers_) {
        const QHostAddress a = s->serverAddress();
        const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? "[" + a.toString() + "]" : a.toString();
        out << host + ":" + QString::number(s->serverPort());
    }
    return out;
}

RemoteServer::Client* RemoteServer::find(QTcpSocket* socket) {
    const auto it = clients_.find(socket);
    return it == clients_.end() ? nullptr : it->second.get();
}

void RemoteServer::accept(QTcpServer* server) {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (static_cast<int>(clients_.size()) >= maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        clients_.emplace(socket, std::make_unique<Client>());
        // Answers are small and a script waits for each: send them at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (socket->bytesToWrite() < maxUnsent / 2) work(socket);
        });
        // A script may send its last settings and hang up at once: they still take effect.
        const auto hungUp = [this, socket] {
            if (Client* c = find(socket)) {
                c->closing = true;
                work(socket);
            }
        };
        connect(socket, &QTcpSocket::disconnected, this, hungUp);
        connect(socket, &QTcpSocket::errorOccurred, this, hungUp);
        // Bytes that came with the connection are read on the next turn, with the rest.
        if (socket->bytesAvailable() > 0) QTimer::singleShot(0, this, [this, socket] { readFrom(socket); });
    }
}

void RemoteServer::readFrom(QTcpSocket* socket) {
    Client* c = find(socket);
    if (!c) return;
    char buf[65536];
    while (socket->bytesAvailable() > 0) {
        const qint64 n = socket->read(buf, sizeof buf);
        if (n <= 0) break;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n));
        // An over-long line, a byte no command has, or more lines than it waits to have executed:
        // the client goes, nobody else notices.
        if (c->reader.feed(bytes) != LineReader::Fault::none) {
            drop(socket);
            return;
        }
    }
    work(socket);
}

void RemoteServer::work(QTcpSocket* socket) {
    Client* c = find(socket);
    if (!c) return;
    if (c->closing && c->session.waiting()) return drop(socket);
    if (c->session.waiting()) return;
    for (int i = 0; i < linesPerTurn; ++i) {
        if (!c->closing && socket->bytesToWrite() > maxUnsent) return;  // bytesWritten brings it back
        const auto line = c->reader.next();
        if (!line) {
            if (c->closing) drop(socket);
            return;
        }
        const auto reply = control_.execute(c->session, *line);
        if (reply && !reply->empty() && !c->closing) socket->write(reply->data(), static_cast<qint64>(reply->size()));
        if (c->session.waiting()) {
            if (!waitTimer_.isActive()) waitTimer_.start();
            return;
        }
    }
    // More lines wait: the next turn goes on, after the window and the other clients had theirs.
    if (!c->scheduled) {
        c->scheduled = true;
        QTimer::singleShot(0, this, [this, socket] {
            if (Client* again = find(socket)) {
                again->scheduled = false;
                work(socket);
            }
        });
    }
}

void RemoteServer::resumeWaiting() {
    bool anyWaiting = false;
    std::vector<QTcpSocket*> ready;
    for (auto& [socket, c] : clients_) {
        if (!c->session.waiting()) continue;
        const auto reply = control_.resume(c->session);
        if (reply && !reply->empty() && !c->closing) socket->write(reply->data(), static_cast<qint64>(reply->size()));
        if (c->session.waiting())
            anyWaiting = true;
        else
            ready.push_back(socket);
    }
    if (!anyWaiting) waitTimer_.stop();
    for (QTcpSocket* s : ready) work(s);
}

void RemoteServer::drop(QTcpSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    clients_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool startRemote(RemoteServer& server, const CommandLine::Remote& options, Scope& scope, StatusBar& status,
                 QString& error) {
    const auto bind = options.bind ? std::optional(QString::fromStdString(*options.bind)) : std::nullopt;
    if (!server.listen(options.port, bind, error)) {
        scope.note.set(error.toStdString());
        return false;
    }
    // Loopback is this computer alone; any other address is a door others may find open.
    const QHostAddress at(bind.value_or(QString()));
    const bool exposed = bind && !at.isLoopback();
    status.setRemote(bind ? QStringLiteral("remote %1").arg(server.addresses().join(QStringLiteral(", ")))
                          : QStringLiteral("remote :%1").arg(options.port),
                     exposed);
    return true;
}
