// Requests to the server. A labelling or save request carries a JSON header
// and the strokes as one byte per pixel (0: no label, else the label's id).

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

export async function getJSON(url) {
  return (await check(await fetch(url, { credentials: "same-origin" }))).json();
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
    method: "POST", credentials: "same-origin", signal,
    headers: { "Content-Type": "application/octet-stream" },
    body: body(header, markers),
  }));
}

// The live labelling: { seq, labels, seconds, hard, soft } with hard the
// strongest label's id per pixel and soft[i] the membership (0..255) of
// labels[i] per pixel.
export async function label(name, header, markers, pixels, signal) {
  const response = await postStrokes("/api/label/" + encodeURIComponent(name), header, markers, signal);
  const data = new Uint8Array(await response.arrayBuffer());
  const size = new DataView(data.buffer).getUint32(0, true);
  const info = JSON.parse(new TextDecoder().decode(data.subarray(4, 4 + size)));
  let offset = 4 + size;
  info.hard = data.subarray(offset, offset + pixels);
  offset += pixels;
  info.soft = info.labels.map((_, i) => data.subarray(offset + i * pixels, offset + (i + 1) * pixels));
  return info;
}

export async function save(name, header, markers) {
  const response = await postStrokes("/api/save/" + encodeURIComponent(name), header, markers);
  return response.json();
}
