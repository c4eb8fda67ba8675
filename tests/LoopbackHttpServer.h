#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** A minimal HTTP server on 127.0.0.1 for tests: one thread, one connection at a time, each
    request answered by a handler that writes the whole reply and then the connection closes.
    It records each request line. */
class LoopbackHttpServer : private juce::Thread
{
public:
    /** Answers one request. requestHead is the request line and headers; the handler writes the
        reply to the client (use send and sendBody). */
    using Handler = std::function<void (const juce::String& requestHead, juce::StreamingSocket& client)>;

    /** Listens on a free port of the loopback address (127.0.0.1 unless another of 127.0.0.0/8
        is given). */
    explicit LoopbackHttpServer (Handler handlerToUse, const juce::String& addressToUse = "127.0.0.1")
        : juce::Thread ("loopback http server")
        , handler (std::move (handlerToUse))
        , address (addressToUse)
    {
        listener.createListener (0, address);
        startThread();
    }

    ~LoopbackHttpServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    /** "http://127.0.0.1:<port>/" (with the address it listens on). */
    juce::String baseURL() const
    {
        return "http://" + address + ":" + juce::String (listener.getBoundPort()) + "/";
    }

    /** The request lines received so far, oldest first. */
    juce::StringArray requestLines() const
    {
        const juce::ScopedLock l (lock);
        return requests;
    }

    static bool send (juce::StreamingSocket& client, const juce::String& text)
    {
        const auto size = (int)text.getNumBytesAsUTF8();
        return client.write (text.toRawUTF8(), size) == size;
    }

    /** A 200 reply with a known length and the whole body at once. */
    static void sendBody (juce::StreamingSocket& client, const juce::String& contentType, const void* data,
                          size_t size)
    {
        if (send (client, "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
                              juce::String ((juce::int64)size) + "\r\nConnection: close\r\n\r\n"))
            client.write (data, (int)size);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                return;

            juce::MemoryBlock head;
            char buffer[1024];
            while (! head.toString().contains ("\r\n\r\n") && client->waitUntilReady (true, 5000) == 1)
            {
                const auto n = client->read (buffer, sizeof (buffer), false);
                if (n <= 0)
                    break;
                head.append (buffer, (size_t)n);
            }

            const auto text = head.toString();
            {
                const juce::ScopedLock l (lock);
                requests.add (text.upToFirstOccurrenceOf ("\r\n", false, false));
            }

            handler (text, *client);
            client->close();
        }
    }

    juce::StreamingSocket listener;
    Handler handler;
    juce::String address;
    juce::CriticalSection lock;
    juce::StringArray requests;
};
