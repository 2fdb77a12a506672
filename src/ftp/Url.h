#pragma once
// ftp://user:password@host:port/path addresses, as the command-line tool takes them; ftps://
// names the same with implicit TLS (TLS from the first byte, port 990 unless given).

#include <QByteArray>
#include <QString>
#include <optional>

namespace zephra::ftp {

struct FtpUrl {
    QString host;
    quint16 port = 21;
    bool implicitTls = false;  // ftps://
    QString user;      // "anonymous" when the address names none
    QString password;
    QString path;      // percent-decoded; relative to the login directory ("%2F" starts an absolute one)
    QByteArray rawPath;  // the same path as bytes, for the server: "caf%E9.txt" is caf, the byte E9, .txt
};

// Nothing (and the reason in *error) for anything that is not a usable ftp:// or ftps:// address.
std::optional<FtpUrl> parseFtpUrl(const QString& text, QString* error);

}  // namespace zephra::ftp
