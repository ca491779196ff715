#!/usr/bin/env python3
"""Writes an OpenAI Whisper checkpoint from the model hub (config.json, vocab.json,
model.safetensors) as the single ggml file that libwhisper loads.

The hub's whisper.cpp files are not always reachable, OpenAI's own checkpoints are; the
ggml file holds the hyper-parameters, the 80 mel filters whisper was trained with, the
byte-level vocabulary and every tensor (matrices in f16, vectors in f32).

usage: speech_model_to_ggml.py CHECKPOINT_DIR OUT_FILE
"""
import json
import struct
import sys
from pathlib import Path

import numpy as np

GGML_MAGIC = 0x67676D6C
SAMPLE_RATE, N_FFT = 16000, 400

# Hub name (after "model.encoder."/"model.decoder." and a layer index) -> ggml name.
RENAMED = {
    "self_attn.q_proj": "attn.query",
    "self_attn.k_proj": "attn.key",
    "self_attn.v_proj": "attn.value",
    "self_attn.out_proj": "attn.out",
    "self_attn_layer_norm": "attn_ln",
    "encoder_attn.q_proj": "cross_attn.query",
    "encoder_attn.k_proj": "cross_attn.key",
    "encoder_attn.v_proj": "cross_attn.value",
    "encoder_attn.out_proj": "cross_attn.out",
    "encoder_attn_layer_norm": "cross_attn_ln",
    "fc1": "mlp.0",
    "fc2": "mlp.2",
    "final_layer_norm": "mlp_ln",
}
OUTSIDE_LAYERS = {
    "encoder.layer_norm.weight": "encoder.ln_post.weight",
    "encoder.layer_norm.bias": "encoder.ln_post.bias",
    "decoder.layer_norm.weight": "decoder.ln.weight",
    "decoder.layer_norm.bias": "decoder.ln.bias",
    "encoder.embed_positions.weight": "encoder.positional_embedding",
    "decoder.embed_positions.weight": "decoder.positional_embedding",
    "decoder.embed_tokens.weight": "decoder.token_embedding.weight",
}
# Kept in f32 although not vectors: whisper.cpp adds them to f32 activations as they are.
KEPT_F32 = {"encoder.conv1.bias", "encoder.conv2.bias",
            "encoder.positional_embedding", "decoder.positional_embedding"}


def read_safetensors(path):
    """Tensors by name, as read-only numpy views of the file."""
    dtypes = {"F32": np.float32, "F16": np.float16, "F64": np.float64}
    with open(path, "rb") as f:
        (header_len,) = struct.unpack("<Q", f.read(8))
        header = json.loads(f.read(header_len))
    data = np.memmap(path, dtype=np.uint8, mode="r", offset=8 + header_len)
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        if info["dtype"] == "BF16":
            begin, end = info["data_offsets"]
            raw = np.frombuffer(data[begin:end], dtype=np.uint16).astype(np.uint32) << 16
            out[name] = raw.view(np.float32).reshape(info["shape"])
            continue
        begin, end = info["data_offsets"]
        out[name] = np.frombuffer(data[begin:end], dtype=dtypes[info["dtype"]]).reshape(info["shape"])
    return out


def ggml_name(hub_name):
    parts = hub_name.split(".")
    if parts[0] == "model":
        parts = parts[1:]
    if parts[1] == "layers":
        side, index, rest = parts[0], parts[2], parts[3:]
        inner, leaf = ".".join(rest[:-1]), rest[-1]
        return f"{side}.blocks.{index}.{RENAMED[inner]}.{leaf}"
    name = ".".join(parts)
    return OUTSIDE_LAYERS.get(name, name)


def hz_to_mel(f):
    # Slaney's scale, as librosa (and so whisper's training) used: linear below 1 kHz.
    f = np.asarray(f, dtype=np.float64)
    linear = f / (200.0 / 3)
    logstep = np.log(6.4) / 27.0
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / logstep, linear)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    logstep = np.log(6.4) / 27.0
    return np.where(m >= 15.0, 1000.0 * np.exp(logstep * (m - 15.0)), m * (200.0 / 3))


def mel_filters(n_mels):
    """Triangular filters over the FFT bins, each normalised to unit area (Slaney)."""
    bins = np.linspace(0, SAMPLE_RATE / 2, 1 + N_FFT // 2)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    widths = np.diff(edges)
    ramps = edges[:, None] - bins[None, :]
    weights = np.zeros((n_mels, bins.size))
    for i in range(n_mels):
        rising = -ramps[i] / widths[i]
        falling = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0, np.minimum(rising, falling))
    weights *= (2.0 / (edges[2:n_mels + 2] - edges[:n_mels]))[:, None]
    return weights.astype(np.float32)


def byte_decoder():
    """GPT-2's map from its printable stand-ins back to the bytes they stand for."""
    printable = (list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1))
                 + list(range(ord("®"), ord("ÿ") + 1)))
    stand_in = {b: chr(b) for b in printable}
    extra = 0
    for b in range(256):
        if b not in stand_in:
            stand_in[b] = chr(256 + extra)
            extra += 1
    return {c: b for b, c in stand_in.items()}


def convert(checkpoint, out_path):
    config = json.loads((checkpoint / "config.json").read_text())
    vocab = json.loads((checkpoint / "vocab.json").read_text(encoding="utf-8"))
    tensors = read_safetensors(checkpoint / "model.safetensors")
    n_mels = config["num_mel_bins"]
    text_ctx = config.get("max_length") or config["max_target_positions"]

    tmp = out_path.with_suffix(out_path.suffix + ".part")
    with open(tmp, "wb") as out:
        out.write(struct.pack("<12i", GGML_MAGIC, config["vocab_size"], config["max_source_positions"],
                              config["d_model"], config["encoder_attention_heads"], config["encoder_layers"],
                              text_ctx, config["d_model"], config["decoder_attention_heads"],
                              config["decoder_layers"], n_mels, 1))
        filters = mel_filters(n_mels)
        out.write(struct.pack("<2i", *filters.shape))
        out.write(filters.astype("<f4").tobytes())

        # The byte-level BPE pieces only; libwhisper names the special tokens after them.
        decode = byte_decoder()
        pieces = sorted((i, t) for t, i in vocab.items() if not (t.startswith("<|") and t.endswith("|>")))
        assert [i for i, _ in pieces] == list(range(len(pieces))), "vocabulary ids have gaps"
        out.write(struct.pack("<i", len(pieces)))
        for _, text in pieces:
            raw = bytes(decode[c] for c in text)
            out.write(struct.pack("<i", len(raw)) + raw)

        for hub_name, value in tensors.items():
            if hub_name == "proj_out.weight":
                continue  # the same matrix as the token embedding
            name = ggml_name(hub_name)
            data = np.asarray(value)
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                data = data.reshape(-1, 1)
            f32 = data.ndim < 2 or name in KEPT_F32
            data = data.astype("<f4" if f32 else "<f2")
            encoded = name.encode()
            out.write(struct.pack("<3i", data.ndim, len(encoded), 0 if f32 else 1))
            out.write(struct.pack(f"<{data.ndim}i", *reversed(data.shape)))
            out.write(encoded)
            out.write(np.ascontiguousarray(data).tobytes())
    tmp.replace(out_path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    convert(Path(sys.argv[1]), Path(sys.argv[2]))
