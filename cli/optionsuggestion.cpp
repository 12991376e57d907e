// SPDX-License-Identifier: GPL-3.0-or-later
#include "optionsuggestion.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Longer words are no option name anybody mistyped.
constexpr qsizetype maxwrittenlength = 64;
constexpr qsizetype maxsuggestions = 3;

QString folded(const QString &name)
{
    QString text = name.toLower();
    text.remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    return text;
}

// Edits (a character inserted, removed, replaced, or two neighbours swapped) that turn a into b.
int editdistance(const QString &a, const QString &b)
{
    // Three rows of the distance table are enough. Row i holds the edits from the first i
    // characters of a to each beginning of b, and only a swap of neighbours looks two rows back.
    const auto columns = static_cast<size_t>(b.size() + 1);
    std::vector<int> previous2(columns, 0);
    std::vector<int> previous(columns);
    std::vector<int> current(columns);
    for (size_t j = 0; j < columns; ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int replace = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            int best = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, previous[size_t(j - 1)] + replace});
            // For "ab" and "ba" the letters cross at i = 2, j = 2, so the cost is previous2[0] + 1
            // = 1 where two replacements would cost 2.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                best = std::min(best, previous2[size_t(j - 2)] + 1);
            current[size_t(j)] = best;
        }
        // After both swaps the row just filled is previous, which is why the result is read from
        // there; the oldest row becomes current and is overwritten.
        previous2.swap(previous);
        previous.swap(current);
    }
    return previous[size_t(b.size())];
}

} // namespace

QStringList closeoptions(const QString &written, const QStringList &known)
{
    const QString typed = folded(written);
    if (typed.isEmpty() || written.size() > maxwrittenlength)
        return {};
    // One slip in a short name, two in a longer one.
    const int allowed = typed.size() <= 4 ? 1 : 2;
    int best = std::numeric_limits<int>::max();
    QStringList found;
    for (const QString &name : known) {
        // One-letter names are left out: any single letter typed would be one edit away from them.
        if (name.size() < 2)
            continue;
        const QString candidate = folded(name);
        int distance = editdistance(typed, candidate);
        // "verb" is three edits from "verbose" but counts as one here. The minimum keeps an exact
        // match at 0.
        if (typed.size() >= 3 && candidate.startsWith(typed))
            distance = std::min(distance, 1);
        if (distance > allowed || distance > best)
            continue;
        if (distance < best) {
            best = distance;
            found.clear();
        }
        found << name;
    }
    return found.mid(0, maxsuggestions);
}

QString didyoumean(const QStringList &options)
{
    if (options.isEmpty())
        return {};
    QString text = options.constFirst();
    // Three options read "a, b or c", two read "a or b".
    for (qsizetype i = 1; i < options.size(); ++i)
        text += (i + 1 == options.size() ? QStringLiteral(" or ") : QStringLiteral(", ")) + options.at(i);
    return QStringLiteral("Did you mean %1?").arg(text);
}
