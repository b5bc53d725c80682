// Requests to the server. A labelling or save request carries a JSON header
// and the strokes as one byte per pixel (0: no label, else the label's id).
// Every request carries the token in a header: the link holds it in its
// fragment, which the browser never sends; the tab keeps it in its session
// storage (reloads) and takes it out of the address bar. No cookie: nothing
// rides along with another page's request.

const TOKEN_KEY = "labelspread-studio-token";

function readToken() {
  const match = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem(TOKEN_KEY, decodeURIComponent(match[1]));
    history.replaceState(null, "", location.pathname + location.search);
  }
  return sessionStorage.getItem(TOKEN_KEY) || "";
}

const token = readToken();
export const hasToken = () => token !== "";
const auth = () => ({ "X-Studio-Token": token });
// This page's id: a newer request supersedes only its own page's older one.
export const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);

export class RequestError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

async function check(response) {
  if (response.ok) return response;
  let message = response.statusText;
  try {
    message = (await response.json()).error || message;
  } catch (e) {
    // not JSON: keep the status text
  }
  throw new RequestError(message, response.status);
}

export async function get(url) {
  return check(await fetch(url, { credentials: "omit", headers: auth() }));
}

export async function getJSON(url) {
  return (await get(url)).json();
}

function body(header, markers) {
  const text = new TextEncoder().encode(JSON.stringify(header));
  const out = new Uint8Array(4 + text.length + markers.length);
  new DataView(out.buffer).setUint32(0, text.length, true);
  out.set(text, 4);
  out.set(markers, 4 + text.length);
  return out;
}

export async function postStrokes(url, header, markers, signal) {
  return check(await fetch(url, {
    method: "POST", credentials: "omit", signal,
    headers: { "Content-Type": "application/octet-stream", ...auth() },
    body: body(header, markers),
  }));
}

// The live labelling: { seq, labels, seconds, hard, soft } with hard the
// strongest label's id per pixel and soft[i] the membership (0..255) of
// labels[i] per pixel.
function labelling(data, pixels) {
  const size = new DataView(data.buffer).getUint32(0, true);
  const info = JSON.parse(new TextDecoder().decode(data.subarray(4, 4 + size)));
  let offset = 4 + size;
  info.hard = data.subarray(offset, offset + pixels);
  offset += pixels;
  info.soft = info.labels.map((_, i) => data.subarray(offset + i * pixels, offset + (i + 1) * pixels));
  return info;
}

export async function label(name, header, markers, pixels, signal) {
  const response = await postStrokes("/api/label/" + encodeURIComponent(name), { ...header, page: pageId },
                                     markers, signal);
  return labelling(new Uint8Array(await response.arrayBuffer()), pixels);
}

// The saved labelling, in the saved strokes' numbering (1, 2, ...).
export async function savedLabelling(name, pixels) {
  const response = await get("/api/saved/" + encodeURIComponent(name));
  return labelling(new Uint8Array(await response.arrayBuffer()), pixels);
}

export async function save(name, header, markers) {
  const response = await postStrokes("/api/save/" + encodeURIComponent(name), header, markers);
  return response.json();
}

// A video run's labelling of a frame: per pixel 1 + the index of its colour
// in colours (0 none).
export async function videoLabelling(name, pixels) {
  const response = await get("/api/video/labelling/" + encodeURIComponent(name));
  return labelling(new Uint8Array(await response.arrayBuffer()), pixels);
}

export async function post(url) {
  return (await check(await fetch(url, { method: "POST", credentials: "omit", headers: auth() }))).json();
}
