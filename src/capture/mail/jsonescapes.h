// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What writing bytes held in UTF-8 as a JSON string adds to their length, as the mail file's
// records are written: one byte for a quote, a backslash and each control with a short escape
// (\b \t \n \f \r), five for any other control (\u00XX), nothing for the other bytes. The
// writer makes a record's room from this count, and the reader of a large message keeps the
// count as it copies the message in, so that neither passes over the bodies once more for it.
namespace JsonEscapes {

inline unsigned added(unsigned char u)
{
    const unsigned control = u < 0x20;
    const unsigned shortEscape = (u == '"') | (u == '\\') | (u == '\b') | (u == '\t') | (u == '\n')
        | (u == '\f') | (u == '\r');
    return shortEscape + 5 * (control & (shortEscape ^ 1));
}

#if defined(__SSE2__)
// The same for sixteen bytes, each lane's own.
inline __m128i added(__m128i v)
{
    const __m128i highestControl = _mm_set1_epi8(0x1f);
    const auto is = [v](char c) {
        return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
    };
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v);
    const __m128i shortEscape = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('\b'), is('\t'))),
        _mm_or_si128(_mm_or_si128(is('\n'), is('\f')), is('\r')));
    return _mm_or_si128(_mm_and_si128(shortEscape, _mm_set1_epi8(1)),
                        _mm_and_si128(_mm_andnot_si128(shortEscape, control), _mm_set1_epi8(5)));
}

// Lanes of `added` summed a round at a time: each round adds at most five to a lane, so a lane
// holds `roundsPerSum` of them before its sum is taken.
class Sum
{
public:
    static constexpr int roundsPerSum = 50;

    void add(__m128i lanes)
    {
        m_lanes = _mm_add_epi8(m_lanes, lanes);
        if (++m_rounds == roundsPerSum)
            settle();
    }
    // The first `count` lanes only (0 to 16).
    void addFirst(__m128i lanes, int count)
    {
        alignas(16) static constexpr signed char firsts[32]
            = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        add(_mm_and_si128(lanes,
                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(firsts + 16 - count))));
    }
    qsizetype total()
    {
        settle();
        return m_total;
    }

private:
    void settle()
    {
        const __m128i halves = _mm_sad_epu8(m_lanes, _mm_setzero_si128());
        m_total
            += _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
        m_lanes = _mm_setzero_si128();
        m_rounds = 0;
    }

    __m128i m_lanes = _mm_setzero_si128();
    int m_rounds = 0;
    qsizetype m_total = 0;
};
#endif

// The count for `size` bytes from `p`.
inline qsizetype added(const char *p, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(p);
    qsizetype extra = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    Sum sum;
    for (; i + 16 <= size; i += 16)
        sum.add(added(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i))));
    extra = sum.total();
#endif
    for (; i < size; ++i)
        extra += added(bytes[i]);
    return extra;
}

} // namespace JsonEscapes
