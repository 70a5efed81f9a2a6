#pragma once
// Measures of rendered sound that two players which do not make the same bytes can be compared by: the mono
// sum, the pitch of the strongest frequency, the RMS envelope, the correlation of two series and the onsets
// after silences. The module player's oracle tests and its benchmark's check against libopenmpt use them.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace audio_test {

// Mono (left + right) of interleaved stereo.
inline std::vector<double> mono(const short* s, size_t frames) {
	std::vector<double> m(frames);
	for (size_t i = 0; i < frames; i++) m[i] = (double)s[2 * i] + (double)s[2 * i + 1];
	return m;
}

// The frequency of the strongest bin of a Hann-windowed, zero-padded FFT, refined by a parabola
// through the peak and its neighbours.
inline double peakHz(const std::vector<double>& x, double rate = 44100.0) {
	size_t n = 1;
	while (n < x.size() * 2) n <<= 1;
	std::vector<std::complex<double>> a(n);
	for (size_t i = 0; i < x.size(); i++)
		a[i] = x[i] * (0.5 - 0.5 * cos(2.0 * M_PI * (double)i / (double)(x.size() - 1)));
	for (size_t i = 1, j = 0; i < n; i++) {
		size_t bit = n >> 1;
		for (; j & bit; bit >>= 1) j ^= bit;
		j ^= bit;
		if (i < j) std::swap(a[i], a[j]);
	}
	for (size_t len = 2; len <= n; len <<= 1) {
		const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / (double)len);
		for (size_t i = 0; i < n; i += len) {
			std::complex<double> u(1.0, 0.0);
			for (size_t k = 0; k < len / 2; k++) {
				const std::complex<double> p = a[i + k], q = a[i + k + len / 2] * u;
				a[i + k] = p + q;
				a[i + k + len / 2] = p - q;
				u *= w;
			}
		}
	}
	size_t best = 1;
	for (size_t k = 1; k < n / 2; k++)
		if (std::abs(a[k]) > std::abs(a[best])) best = k;
	const double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
	const double shift = (l - 2 * c + r) != 0.0 ? 0.5 * (l - r) / (l - 2 * c + r) : 0.0;
	return ((double)best + shift) * rate / (double)n;
}

// RMS of consecutive windows of w frames.
inline std::vector<double> rmsEnvelope(const std::vector<double>& x, size_t w) {
	std::vector<double> e;
	for (size_t at = 0; at + w <= x.size(); at += w) {
		double s = 0;
		for (size_t i = at; i < at + w; i++) s += x[i] * x[i];
		e.push_back(sqrt(s / (double)w));
	}
	return e;
}

inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
	const size_t n = std::min(a.size(), b.size());
	double ma = 0, mb = 0;
	for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
	ma /= (double)n;
	mb /= (double)n;
	double sab = 0, saa = 0, sbb = 0;
	for (size_t i = 0; i < n; i++) {
		sab += (a[i] - ma) * (b[i] - mb);
		saa += (a[i] - ma) * (a[i] - ma);
		sbb += (b[i] - mb) * (b[i] - mb);
	}
	return saa > 0 && sbb > 0 ? sab / sqrt(saa * sbb) : 0.0;
}

// Frames at which the sound starts after a silence (the first frame above threshold after at least
// gap frames at or below it).
inline std::vector<long> onsets(const std::vector<double>& x, double threshold, long gap) {
	std::vector<long> on;
	long quiet = gap;
	for (size_t i = 0; i < x.size(); i++) {
		if (std::fabs(x[i]) > threshold) {
			if (quiet >= gap) on.push_back((long)i);
			quiet = 0;
		} else {
			quiet++;
		}
	}
	return on;
}

} // namespace audio_test
