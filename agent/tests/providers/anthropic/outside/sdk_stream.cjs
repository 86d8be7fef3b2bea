// Streams one reply from the fake server with the SDK's message stream and
// prints the final message it assembled, in the summary form of
// sdk_check_driver.cpp.
//   node sdk_stream.cjs SDK_DIR BASE_URL
const { createRequire } = require('node:module');
const [sdkDir, baseURL] = process.argv.slice(2);
const Anthropic = createRequire(sdkDir + '/')('@anthropic-ai/sdk').default;

async function main() {
  const client = new Anthropic({ apiKey: 'sk-test', baseURL, maxRetries: 0 });
  const stream = client.messages.stream({
    model: 'claude-opus-5',
    max_tokens: 1024,
    messages: [{ role: 'user', content: 'hi' }],
  });
  const message = await stream.finalMessage();
  const content = message.content.map((block) => {
    switch (block.type) {
      case 'text': return { type: 'text', text: block.text };
      case 'thinking': return { type: 'thinking', thinking: block.thinking, signature: block.signature };
      case 'tool_use': return { type: 'tool_use', id: block.id, name: block.name, input: block.input };
      default: return { type: block.type };
    }
  });
  const usage = message.usage;
  process.stdout.write(JSON.stringify({
    content,
    stop_reason: message.stop_reason,
    usage: {
      input_tokens: usage.input_tokens ?? 0,
      output_tokens: usage.output_tokens ?? 0,
      cache_read_input_tokens: usage.cache_read_input_tokens ?? 0,
      cache_creation_input_tokens: usage.cache_creation_input_tokens ?? 0,
    },
  }) + '\n');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
