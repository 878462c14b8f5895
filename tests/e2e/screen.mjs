// What the host's screen shows: grabs of the program's window from the X display and the few
// measures the scenarios need (which clip is on screen, whether the picture moves).
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

// The clips' background colours (see run-e2e.sh); a clip is told by the colour that fills the
// video area.
export const Colours = {
  red: [0xd0, 0x20, 0x20],
  yellow: [0xe0, 0xd0, 0x20],
  magenta: [0xc0, 0x20, 0xc0],
  cyan: [0x20, 0xc0, 0xc0],
  green: [0x20, 0xc0, 0x40],
  blue: [0x20, 0x40, 0xd0],
  orange: [0xe0, 0x80, 0x20],
};

// Per channel; the colours above differ by at least 80 in some channel.
const ColourTolerance = 35;
// A clip fills roughly 250x190 pixels of the player; far more than any control of the window.
const MinClipPixels = 5000;
// A channel change below this is grab or scaling noise, not a new picture.
const PixelChangeThreshold = 16;

export class Screen {
  constructor(display, windowName) {
    this.display = display;
    this.windowName = windowName;
  }

  /// The program's top-level window on the X screen: {x, y, width, height}, clipped to the screen.
  async windowGeometry() {
    const { stdout } = await run('xwininfo', ['-display', this.display, '-name', this.windowName]);
    const field = (label) => {
      const m = stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`));
      if (!m) throw new Error(`xwininfo gave no "${label}" for window "${this.windowName}"`);
      return Number(m[1]);
    };
    const { stdout: root } = await run('xwininfo', ['-display', this.display, '-root']);
    const rootWidth = Number(root.match(/Width:\s+(\d+)/)[1]);
    const rootHeight = Number(root.match(/Height:\s+(\d+)/)[1]);
    const x = Math.max(0, field('Absolute upper-left X'));
    const y = Math.max(0, field('Absolute upper-left Y'));
    const width = Math.min(field('Width'), rootWidth - x);
    const height = Math.min(field('Height'), rootHeight - y);
    if (width < 50 || height < 50) throw new Error(`window "${this.windowName}" is not on screen`);
    return { x, y, width, height };
  }

  /// `count` grabs of the window, `intervalMs` apart (a multiple of 100), as raw RGB frames.
  async grab(count = 1, intervalMs = 500) {
    const g = await this.windowGeometry();
    // Grabbing at 10 frames a second and keeping every n-th: a grab at 2 frames a second
    // spends seconds in ffmpeg's input probing.
    const every = Math.max(1, Math.round(intervalMs / 100));
    const args = ['-nostdin', '-loglevel', 'error', '-probesize', '32', '-analyzeduration', '0',
      '-f', 'x11grab', '-draw_mouse', '0', '-framerate', '10',
      '-video_size', `${g.width}x${g.height}`, '-i', `${this.display}.0+${g.x},${g.y}`,
      '-vf', `select='not(mod(n\\,${every}))'`, '-fps_mode', 'passthrough',
      '-frames:v', String(count), '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'];
    const { stdout } = await run('ffmpeg', args, { encoding: 'buffer', maxBuffer: 256 << 20 });
    const size = g.width * g.height * 3;
    if (stdout.length !== size * count) {
      throw new Error(`screen grab gave ${stdout.length} bytes, expected ${size * count}`);
    }
    const frames = [];
    for (let i = 0; i < count; ++i) {
      frames.push({ width: g.width, height: g.height, data: stdout.subarray(i * size, (i + 1) * size) });
    }
    return frames;
  }

  /// Two grabs 500 ms apart and what they show.
  async look() {
    const [a, b] = await this.grab(2, 500);
    const clip = whichClip(a);
    const changed = clip ? changedPixels(a, b, clip.box) : 0;
    return { clip: clip?.name ?? null, pixels: clip?.pixels ?? 0, changed, frame: b };
  }

  /// Writes a frame as PNG.
  async save(frame, path) {
    await new Promise((resolve, reject) => {
      const ff = spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'rawvideo',
        '-pix_fmt', 'rgb24', '-video_size', `${frame.width}x${frame.height}`, '-i', 'pipe:0',
        '-frames:v', '1', path], { stdio: ['pipe', 'ignore', 'inherit'] });
      ff.on('error', reject);
      ff.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg wrote no ${path}`))));
      ff.stdin.end(frame.data);
    });
  }
}

/// The clip whose colour fills the largest part of the frame, with the box that colour covers;
/// null when no clip colour covers enough of it.
export function whichClip(frame) {
  const names = Object.keys(Colours);
  const stats = names.map(() => ({ pixels: 0, x0: Infinity, y0: Infinity, x1: -1, y1: -1 }));
  const { width, height, data } = frame;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 3;
      for (let c = 0; c < names.length; ++c) {
        const ref = Colours[names[c]];
        if (Math.abs(data[o] - ref[0]) <= ColourTolerance &&
            Math.abs(data[o + 1] - ref[1]) <= ColourTolerance &&
            Math.abs(data[o + 2] - ref[2]) <= ColourTolerance) {
          const s = stats[c];
          ++s.pixels;
          if (x < s.x0) s.x0 = x;
          if (x > s.x1) s.x1 = x;
          if (y < s.y0) s.y0 = y;
          if (y > s.y1) s.y1 = y;
          break;
        }
      }
    }
  }
  let best = -1;
  for (let c = 0; c < names.length; ++c) {
    if (best < 0 || stats[c].pixels > stats[best].pixels) best = c;
  }
  const s = stats[best];
  if (s.pixels < MinClipPixels) return null;
  return { name: names[best], pixels: s.pixels, box: { x0: s.x0, y0: s.y0, x1: s.x1, y1: s.y1 } };
}

/// Pixels inside `box` that differ between two frames of the same size.
export function changedPixels(a, b, box) {
  let changed = 0;
  for (let y = box.y0; y <= box.y1; ++y) {
    for (let x = box.x0; x <= box.x1; ++x) {
      const o = (y * a.width + x) * 3;
      if (Math.abs(a.data[o] - b.data[o]) > PixelChangeThreshold ||
          Math.abs(a.data[o + 1] - b.data[o + 1]) > PixelChangeThreshold ||
          Math.abs(a.data[o + 2] - b.data[o + 2]) > PixelChangeThreshold) {
        ++changed;
      }
    }
  }
  return changed;
}
