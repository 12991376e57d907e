/*
 * Turns the outcome of a file into the English phrase that names it.
 */
#include "filerecord.h"

QString outcomename(FileRecord::Outcome outcome)
{
    // There is no default label, so a compiler that checks enum switches can point out an outcome
    // added without a phrase.
    switch (outcome) {
    case FileRecord::Outcome::Downloaded: return QStringLiteral("downloaded");
    case FileRecord::Outcome::Present: return QStringLiteral("present");
    case FileRecord::Outcome::ListedAgain: return QStringLiteral("listed again");
    case FileRecord::Outcome::Refused: return QStringLiteral("refused");
    case FileRecord::Outcome::Failed: return QStringLiteral("failed");
    case FileRecord::Outcome::Uploaded: return QStringLiteral("uploaded");
    case FileRecord::Outcome::Unconfirmed: return QStringLiteral("unconfirmed");
    case FileRecord::Outcome::Gone: return QStringLiteral("gone");
    case FileRecord::Outcome::WouldDownload: return QStringLiteral("would download");
    case FileRecord::Outcome::ToCheck: return QStringLiteral("to check");
    case FileRecord::Outcome::WouldUpload: return QStringLiteral("would upload");
    }
    // Reached only by a value without a case above; the result is then a null string.
    return {};
}
