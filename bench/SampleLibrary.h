// A library of small WAVE files written by Python for the benchmarks that walk folders:
// `files` files in 20 sub-folders of DIR. Uniform: every file 0.1 s of stereo 16-bit
// noise at 44.1 kHz named hitNNNNN.wav. Varied: names from a list of drum words, rates of
// 22.05, 44.1, 48 and 96 kHz, 1 or 2 channels, 0.05-0.3 s, modification dates spread
// over two years; and DIR.json lists [name, rate, channels, frames, mtime] per file, so
// a benchmark can count what a search must find.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace SampleLibrary {

inline bool write(const QString &dir, int files, bool varied)
{
    static const char *const kScript = R"(
import io, json, os, random, sys, wave
d, n, varied = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'
rng = random.Random(7)
words = ['kick', 'snare', 'hat', 'clap', 'tom', 'ride', 'crash', 'perc', 'Bongo', 'Conga', 'shaker', 'rim']
os.makedirs(d)
noise = bytes(rng.getrandbits(8) for _ in range(96000 * 2 * 2 * 3 // 10))
cache, manifest = {}, []
for i in range(n):
    sub = os.path.join(d, 'bank%02d' % (i % 20))
    os.makedirs(sub, exist_ok=True)
    if varied:
        rate = rng.choice([22050, 44100, 48000, 96000])
        channels = rng.choice([1, 2])
        frames = int(rate * rng.choice([0.05, 0.1, 0.15, 0.2, 0.3]))
        name = '%s %s %05d.wav' % (rng.choice(words), rng.choice(['hard', 'soft', 'Dry', 'wet']), i)
        mtime = 1700000000 + rng.randrange(0, 2 * 365 * 86400)
    else:
        rate, channels, frames, name, mtime = 44100, 2, 4410, 'hit%05d.wav' % i, None
    key = (rate, channels, frames)
    if key not in cache:
        buf = io.BytesIO()
        w = wave.open(buf, 'wb'); w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(noise[:frames * channels * 2]); w.close()
        cache[key] = buf.getvalue()
    path = os.path.join(sub, name)
    with open(path, 'wb') as f:
        f.write(cache[key])
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    manifest.append([os.path.relpath(path, d), rate, channels, frames, mtime])
if varied:
    with open(d + '.json', 'w') as f:
        json.dump(manifest, f)
)";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromUtf8(kScript), dir, QString::number(files),
             varied ? QStringLiteral("1") : QStringLiteral("0")});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

} // namespace SampleLibrary
